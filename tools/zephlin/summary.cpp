// SPDX-License-Identifier: LGPL-2.1-or-later
#include "summary.h"

#include <zephlin/zephlin_c.h>

#include <QStringList>

namespace ztool {

// The library's own names of its event codes.
const char* eventName(int event) { return zephlin_event_name(event); }

const char* kindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Disk: return "disk";
    case DeviceKind::Mobile: return "mobile";
    case DeviceKind::Recovery: return "recovery";
    case DeviceKind::Dfu: return "dfu";
  }
  // Reached only by a value outside the enumeration. Without a default case, a compiler can still
  // warn when a new kind is not handled.
  return "mobile";
}

DeviceKind kindOf(IIPod* device, IPod_Event_Type event, DeviceKind known, bool isKnown) {
  // DFU and recovery events settle the kind by themselves, even against a kind recorded earlier,
  // as one device can move between modes.
  switch (event) {
    case IPOD_EVENT_DFU_CONNECTED:
    case IPOD_EVENT_DFU_DISCONNECTED:
      return DeviceKind::Dfu;
    case IPOD_EVENT_RECOVERY_CONNECTED:
    case IPOD_EVENT_RECOVERY_DISCONNECTED:
      return DeviceKind::Recovery;
    default:
      break;
  }
  // For other events the recorded kind wins and the device is not asked. With nothing recorded, a
  // null device counts as mobile.
  if (isKnown) return known;
  if (device && device->getDeviceType() == IIPod::DEVICE_TYPE_DISK) return DeviceKind::Disk;
  return DeviceKind::Mobile;
}

const char* stateName(int lastEvent) {
  switch (lastEvent) {
    case IPOD_EVENT_CONNECTED: return "connected";
    case IPOD_EVENT_OPEN_FAILED: return "open-failed";
    case IPOD_EVENT_PAIR_LOCKED: return "locked";
    case IPOD_EVENT_PAIR_FAILED:
    case IPOD_EVENT_PAIR_FAILED_V7: return "not-paired";
    case IPOD_EVENT_CONNECT_ERROR: return "connect-error";
    case IPOD_EVENT_DFU_CONNECTED: return "dfu";
    case IPOD_EVENT_RECOVERY_CONNECTED: return "recovery";
    case IPOD_EVENT_REMOVING:
    case IPOD_EVENT_REMOVED:
    case IPOD_EVENT_DISCONNECTED:
    case IPOD_EVENT_DFU_DISCONNECTED:
    case IPOD_EVENT_RECOVERY_DISCONNECTED: return "leaving";
    // Any code without a case above ends here, so an event unrelated to the connection also reads
    // as "connecting".
    default: return "connecting";
  }
}

QString ecidText(uint64_t ecid) {
  // toUpper applies to the digits alone, so the prefix keeps its small x. Nothing is padded: 26
  // gives "0x1A".
  return "0x" + QString::number(static_cast<qulonglong>(ecid), 16).toUpper();
}

QString deviceKey(IIPod* device, DeviceKind kind) {
  if (!device) return QString();
  if (kind == DeviceKind::Recovery || kind == DeviceKind::Dfu) {
    const QString key = device->getMountPoint();
    // The mount point is used when the device has one. Otherwise an ECID of 0x1A2B gives
    // "ecid:0x1A2B".
    return key.isEmpty() ? "ecid:" + ecidText(device->getECID()) : key;
  }
  return device->getMountPoint();
}

DeviceSummary gatherSummary(IIPod* device, DeviceKind kind) {
  DeviceSummary s;
  s.kind = kind;
  // Without a device the summary keeps its defaults: empty texts, zero numbers and the kind passed
  // in.
  if (!device) return s;
  s.key = deviceKey(device, kind);
  s.name = device->getName();
  s.generation = static_cast<int>(device->getGeneration());
  s.generationName = device->getGenerationName();
  s.productType = device->getProductType();
  s.modelNumber = device->getModelNum();
  s.firmware = device->getSoftwareVersion();
  // Stays 0 for disk and mobile devices. summaryText and summaryJson test for the same two kinds
  // before they show it.
  if (kind == DeviceKind::Recovery || kind == DeviceKind::Dfu) s.ecid = device->getECID();
  return s;
}

QString summaryText(const DeviceSummary& s) {
  QStringList parts;
  if (s.kind == DeviceKind::Recovery || s.kind == DeviceKind::Dfu) {
    parts << (s.kind == DeviceKind::Dfu ? "device in DFU mode" : "device in recovery mode")
          << "ECID " + ecidText(s.ecid);
    return parts.join(", ");
  }
  parts << (s.name.isEmpty() ? QString("(no name)") : s.name);
  // The model number stands in only when the product type is empty. When both are empty, the
  // parentheses are left out.
  const QString type = !s.productType.isEmpty() ? s.productType : s.modelNumber;
  QString generation = s.generationName.isEmpty() ? QString("generation not identified") : s.generationName;
  if (!type.isEmpty()) generation += " (" + type + ")";
  parts << generation;
  if (!s.firmware.isEmpty()) parts << "firmware " + s.firmware;
  return parts.join(", ");
}

QJsonObject summaryJson(const DeviceSummary& s) {
  QJsonObject o;
  o["name"] = s.name;
  o["generation"] = s.generation;
  o["generationName"] = s.generationName;
  o["productType"] = s.productType;
  o["modelNumber"] = s.modelNumber;
  o["firmware"] = s.firmware;
  // Written as text because a JSON number is commonly read as a double, which is exact only up to
  // 2^53, while an ECID is 64 bits wide.
  if (s.kind == DeviceKind::Recovery || s.kind == DeviceKind::Dfu) o["ecid"] = ecidText(s.ecid);
  return o;
}

}  // namespace ztool
