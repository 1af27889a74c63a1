// SPDX-License-Identifier: LGPL-2.1-or-later
// The JSON form of a device report. The keys are part of the tool's
// interface (README, "The zephlin tool"): add keys, never rename them.
#include "report.h"

#include <QJsonArray>

namespace ztool {

namespace {

QJsonObject formatJson(const _ArtworkFormat& f) {
  QJsonObject o;
  o["formatId"] = f.formatId;
  o["width"] = f.width;
  o["height"] = f.height;
  o["pixelFormat"] = f.pixelFormat;
  o["pixelFormatName"] = pixelFormatName(f.pixelFormat);
  o["imageSize"] = f.imageSize;
  o["crop"] = f.crop;
  o["isFaceAlbum"] = f.isFaceAlbum;
  o["separateFile"] = f.separateFile;
  o["quality"] = static_cast<double>(f.quality);
  o["rotation"] = f.rotation;
  o["bottomInset"] = f.bottomInset;
  o["leftInset"] = f.leftInset;
  o["rightInset"] = f.rightInset;
  o["topInset"] = f.topInset;
  // The four bytes in memory order as eight lower-case hex digits: 255, 0, 0, 255 becomes
  // "ff0000ff". The explicit length matters, since a zero byte would otherwise end the text early.
  o["backColor"] = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(f.backColor), 4).toHex());
  o["displayWidth"] = f.displayWidth;
  o["interlaced"] = f.interlaced;
  o["alignRowBytes"] = f.alignRowBytes;
  o["colorAdjustment"] = f.colorAdjustment;
  o["gamma"] = f.gamma;
  o["associatedFormat"] = f.associatedFormat;
  o["rowBytesAlignment"] = f.rowBytesAlignment;
  o["offsetAlignment"] = f.offsetAlignment;
  return o;
}

// Keeps the order of the formats. No formats give an empty array, not null.
QJsonArray formatsJson(const std::vector<_ArtworkFormat>& formats) {
  QJsonArray a;
  for (const _ArtworkFormat& f : formats) a.append(formatJson(f));
  return a;
}

}  // namespace

// Each top-level key is written for every device, with null, an empty string or an empty array
// where there is no value, so a reader need not test whether a key exists. QJsonObject sorts its
// keys, so the order of these statements does not show in the output.
QJsonObject reportJson(const DeviceReport& r) {
  QJsonObject o;
  o["kind"] = kindName(r.kind);
  o["key"] = r.key;
  o["state"] = r.state;
  o["name"] = r.name;
  o["serialNumber"] = r.serialNumber;
  o["modelNumber"] = r.modelNumber;
  o["firmware"] = r.firmware;
  o["productType"] = r.productType;
  // A number, as in the codec description; null when the device reports
  // none (or something that is not a number).
  bool numeric = false;
  // "11" gives the number 11, while empty text or "n/a" leaves numeric false. A 0 in the output
  // therefore means the device really reported 0.
  const qlonglong familyId = r.familyId.trimmed().toLongLong(&numeric);
  // Both branches are wrapped in QJsonValue because the conditional operator needs one common
  // type.
  o["familyId"] = numeric ? QJsonValue(static_cast<double>(familyId)) : QJsonValue(QJsonValue::Null);
  o["color"] = r.color;
  o["udid"] = r.udid;
  o["mountPoint"] = r.mountPoint;
  o["fileSystem"] = r.fileSystem;
  // Text and not a number: a 64-bit value can exceed 2^53, beyond which a double no longer holds
  // every integer. Zero means there is no ECID and gives an empty string.
  o["ecid"] = r.ecid ? ecidText(r.ecid) : QString();
  o["generation"] = r.generation;
  o["generationName"] = r.generationName;
  o["feedback"] = r.feedback;
  o["description"] = r.descriptionSource;

  const CapabilityReport& c = r.capabilities;
  QJsonObject caps;
  caps["iPhoneFamily"] = c.iPhoneFamily;
  caps["photo"] = c.photo;
  caps["sms"] = c.sms;
  caps["concent"] = c.concent;
  caps["athDevice"] = c.athDevice;
  caps["wifiSyncing"] = c.wifiSyncing;
  caps["airTraffic"] = c.airTraffic;
  caps["cdb"] = c.cdb;
  caps["checksumType"] = c.checksumType;
  o["capabilities"] = caps;

  QJsonArray kinds;
  for (int kind : r.mediaKinds) kinds.append(kind);
  o["mediaKinds"] = kinds;
  o["coverArtFormats"] = formatsJson(r.coverFormats);
  o["photoFormats"] = formatsJson(r.photoFormats);

  // Null also for mobile devices, since gatherReport reads codecs from disk-mode devices alone.
  if (r.codecs.present) {
    QJsonObject codecs;
    codecs["familyId"] = static_cast<double>(r.codecs.familyId);
    codecs["audio"] = r.codecs.audio;
    codecs["video"] = r.codecs.video;
    o["codecs"] = codecs;
  } else {
    o["codecs"] = QJsonValue::Null;
  }

  const StorageReport& s = r.storage;
  QJsonObject storage;
  if (s.volumeKnown) {
    QJsonObject volume;
    // JSON numbers are doubles here, which hold byte counts exactly up to 2^53, about 9 petabytes.
    volume["totalBytes"] = static_cast<double>(s.volumeTotalBytes);
    volume["freeBytes"] = static_cast<double>(s.volumeFreeBytes);
    volume["readOnly"] = s.readOnly;
    storage["volume"] = volume;
  } else {
    storage["volume"] = QJsonValue::Null;
  }
  // These figures stay in kilobytes, unlike the volume's bytes. On a disk-mode device a "total" of
  // 1000 here matches a "totalBytes" of 1,024,000 above.
  QJsonObject used;
  used["app"] = s.appKB;
  used["data"] = s.dataKB;
  used["userData"] = s.userDataKB;
  used["logs"] = s.logsKB;
  used["audio"] = s.audioKB;
  used["video"] = s.videoKB;
  used["photo"] = s.photoKB;
  used["book"] = s.bookKB;
  used["total"] = s.totalKB;
  used["free"] = s.freeKB;
  storage["usedKB"] = used;
  o["storage"] = storage;

  QJsonArray apps;
  for (const AppInfos& a : r.applications) {
    QJsonObject app;
    app["bundleIdentifier"] = a.bundleIdentifier;
    app["bundleName"] = a.bundleName;
    app["displayName"] = a.displayName;
    app["container"] = a.container;
    apps.append(app);
  }
  o["applications"] = apps;
  // When true, the length of "applications" is not the number of applications on the device.
  o["applicationsCut"] = r.applicationsCut;
  o["arrivalFailure"] = r.arrivalFailure;
  return o;
}

}  // namespace ztool
