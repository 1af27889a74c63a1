// SPDX-License-Identifier: LGPL-2.1-or-later
#include "report.h"

#include <mobilebridge/cftype.h>

#include "plist_json.h"
#include "system_checks.h"

#include <cstdlib>

namespace ztool {

namespace {

// Inclusive: gatherReport asks about 13 kinds, 0 to 12.
constexpr int kLastMediaKind = 12;

// Fills the JSON and the text form from the same dictionary. A null node or one that is not a
// dictionary leaves both outputs as they were, which is empty for a fresh CodecReport.
void codecsOf(plist_t dict, QJsonObject& json, QStringList& text) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return;
  json = plistToJson(dict).toObject();
  plistForEachEntry(dict, 255, [&](const std::string& key, bool, plist_t value) {
    // The tab separates the codec name from its limits. codecLines in the text report splits at
    // it, so the two must change together.
    text << QString::fromStdString(key) + "\t" + plistToText(value);
  });
}

// Copies the structs by value and in order, skipping null entries, so the report keeps no pointers
// to the library's format objects.
std::vector<_ArtworkFormat> copies(const QList<_ArtworkFormat const*>& formats) {
  std::vector<_ArtworkFormat> out;
  for (const _ArtworkFormat* f : formats)
    if (f) out.push_back(*f);
  return out;
}

}  // namespace

// A code without a case comes back as its decimal digits, so the result is never empty. Both the
// text and the JSON report use these names.
QString pixelFormatName(int code) {
  switch (code) {
    case PIXEL_FORMAT_2VUY: return "2vuy";
    case PIXEL_FORMAT_Y420: return "y420";
    case PIXEL_FORMAT_L565: return "L565";
    case PIXEL_FORMAT_B565: return "B565";
    case PIXEL_FORMAT_L555: return "L555";
    case PIXEL_FORMAT_L555_PIXEL_ORDER: return "L555/order";
    case PIXEL_FORMAT_JPEG: return "jpeg";
    default: return QString::number(code);
  }
}

// A null record gives a CodecReport with present false, which the JSON report turns into null and
// the text report into a line saying there is no description.
CodecReport readCodecs(IIPod* device) {
  CodecReport codecs;
  sysinfo_extended_t* record = diskDeviceCodecs(device);
  if (!record) return codecs;
  // One of the three is enough: a record with a family id but no codec dictionaries still counts
  // as present, with empty lists.
  codecs.present = record->audioCodecs || record->videoCodecs || record->familyId != 0;
  codecs.familyId = record->familyId;
  codecsOf(record->audioCodecs, codecs.audio, codecs.audioText);
  codecsOf(record->videoCodecs, codecs.video, codecs.videoText);
  // The caller owns both nodes and the record.
  if (record->audioCodecs) plist_free(record->audioCodecs);
  if (record->videoCodecs) plist_free(record->videoCodecs);
  // Freed last, because the two calls above still read their node pointers from it. The JSON and
  // text built earlier hold their own data.
  free(record);
  return codecs;
}

DeviceReport gatherReport(const HostDevice& held) {
  DeviceReport r;
  IIPod* d = held.device;
  r.kind = held.kind;
  r.state = stateName(held.lastEvent);
  // Without a device the report carries just the kind and state, and each other field keeps its
  // default.
  if (!d) return r;
  r.key = deviceKey(d, held.kind);
  const DeviceSummary summary = gatherSummary(d, held.kind);
  r.name = summary.name;
  r.serialNumber = d->getSerialNum();
  r.modelNumber = d->getModelNum();
  r.firmware = d->getSoftwareVersion();
  r.productType = d->getProductType();
  r.familyId = d->getFamilyID();
  r.color = d->getDeviceColor();
  r.udid = d->getBaseUDID();
  r.mountPoint = d->getMountPoint();
  r.fileSystem = d->getFileSystem();
  r.ecid = d->getECID();
  r.generation = static_cast<int>(d->getGeneration());
  r.generationName = d->getGenerationName();
  r.feedback = d->getInfo4Feedback();
  r.descriptionSource = held.description.sourceText();

  CapabilityReport& c = r.capabilities;
  c.iPhoneFamily = d->isIPhoneFamily();
  c.photo = d->isSupportPhoto();
  c.sms = d->isSupportSMS();
  c.concent = d->isSupportConcent();
  c.athDevice = d->isATHDeivce();
  c.wifiSyncing = d->isSupportWiffSyncing();
  c.airTraffic = d->isSupportAirTraffic();
  c.cdb = d->isSupportCDB();
  c.checksumType = d->getChecksumType();
  // The bound is included in the loop. The accepted kinds are stored as plain numbers in ascending
  // order.
  for (int kind = 0; kind <= kLastMediaKind; ++kind)
    if (d->isSupportMediaType(static_cast<IIPod::DeviceMediaType>(kind))) r.mediaKinds << kind;

  r.coverFormats = copies(d->getSupportCovrArtworkFmts());
  r.photoFormats = copies(d->getSupportPhotoArtworkFmts());

  // For a mobile device the codecs stay at their defaults, with present false.
  if (held.kind == DeviceKind::Disk) r.codecs = readCodecs(d);

  StorageReport& s = r.storage;
  if (held.kind == DeviceKind::Disk) {
    // A disk-mode device answers its capacity and free space from its
    // volume; whether that is mounted read-only the tool sees for itself.
    const double totalKB = d->getUsedTotalSpaceKB();
    // A total of 0 means the volume is unknown, and both reports then leave its figures out.
    s.volumeKnown = totalKB > 0;
    // The getter answers in kilobytes and the field holds bytes: 1000 KB becomes 1,024,000.
    s.volumeTotalBytes = static_cast<uint64_t>(totalKB * 1024.0);
    s.volumeFreeBytes = static_cast<uint64_t>(d->getUsedFreeSpaceKB() * 1024.0);
    // Relies on r.mountPoint, which has to be filled before this point.
    s.readOnly = mountedReadOnly(r.mountPoint);
  }
  s.appKB = d->getUsedAppSpaceKB();
  s.dataKB = d->getUsedDataSpaceKB();
  s.userDataKB = d->getUsedUserDataSpaceKB();
  s.logsKB = d->getUsedLogsSpaceKB();
  s.audioKB = d->getUsedAudioSpaceKB();
  s.videoKB = d->getUsedVideoSpaceKB();
  s.photoKB = d->getUsedPhotoSpaceKB();
  s.bookKB = d->getUsedBookSpaceKB();
  // For a disk-mode device these two getters gave the volume figures above as well, so a nonzero
  // total here does not show that asset metrics arrived.
  s.totalKB = d->getUsedTotalSpaceKB();
  s.freeKB = d->getUsedFreeSpaceKB();

  // QMap iterates in ascending key order, which gives the applications a stable order from one run
  // to the next. The local map keeps the iterators valid through the loop.
  const QMap<QString, AppInfos> apps = d->getAllAppInfos();
  for (auto it = apps.constBegin(); it != apps.constEnd(); ++it) r.applications.push_back(it.value());
  // Only an IPod object has these two answers; for another implementation of the interface the
  // defaults stay, meaning not cut and no failure.
  if (const IPod* ipod = dynamic_cast<const IPod*>(d)) {
    r.applicationsCut = ipod->isAppListCut();
    r.arrivalFailure = ipod->getArrivalFailure();
  }
  return r;
}

}  // namespace ztool
