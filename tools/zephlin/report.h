// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Everything the library can say about one device, gathered once through
// its interface, for `info` to print as text or JSON.
#include "host.h"
#include "summary.h"

#include <zephlin/zephlin.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace ztool {

struct CodecReport {
  bool present = false;      // a description was read and parsed
  uint64_t familyId = 0;
  QJsonObject audio;         // codec name -> limits
  QJsonObject video;
  QStringList audioText;     // "MP3  Mono yes, ..." per codec
  QStringList videoText;
};

struct StorageReport {
  bool volumeKnown = false;  // disk-mode devices: the volume's file system
  bool readOnly = false;
  uint64_t volumeTotalBytes = 0;
  uint64_t volumeFreeBytes = 0;
  // The library's usage per category in kilobytes, from the asset-metrics
  // message a host hands in (all 0 until one arrives).
  double appKB = 0, dataKB = 0, userDataKB = 0, logsKB = 0, audioKB = 0, videoKB = 0, photoKB = 0, bookKB = 0,
         totalKB = 0, freeKB = 0;
};

struct CapabilityReport {
  bool iPhoneFamily = false, photo = false, sms = false, concent = false, athDevice = false, wifiSyncing = false,
       airTraffic = false, cdb = false;
  int checksumType = 0;
};

struct DeviceReport {
  DeviceKind kind = DeviceKind::Mobile;
  QString key;
  QString state;
  QString name, serialNumber, modelNumber, firmware, productType, familyId, color, udid, mountPoint, fileSystem;
  uint64_t ecid = 0;
  int generation = 0;
  QString generationName;
  QString feedback;          // getInfo4Feedback: empty for an identified device
  QString descriptionSource; // disk-mode devices: where the description came from
  CapabilityReport capabilities;
  QList<int> mediaKinds;     // the kinds isSupportMediaType accepts, of 0 to 12
  std::vector<_ArtworkFormat> coverFormats;  // copies, in the library's order
  std::vector<_ArtworkFormat> photoFormats;
  CodecReport codecs;
  StorageReport storage;
  std::vector<AppInfos> applications;        // by bundle identifier
  bool applicationsCut = false;              // the listing was cut: the device has more
  QString arrivalFailure;                    // why the last arrival fell short; empty when nothing did
};

// Asks `held.device` for everything. Call under Host::inspect.
DeviceReport gatherReport(const HostDevice& held);

// The codec description of a disk-mode device, from the description the
// library read into it.
CodecReport readCodecs(IIPod* device);

// "L565", "2vuy", "jpeg", ... for a pixel-format code; the number when unknown.
QString pixelFormatName(int code);

// The report as text lines, and as one JSON object.
QStringList reportText(const DeviceReport& report);
QJsonObject reportJson(const DeviceReport& report);

}  // namespace ztool
