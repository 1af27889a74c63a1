// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Names of events and device kinds, and the one-line summary of a device
// that watch and list show.
#include <zephlin/zephlin.h>

#include <QJsonObject>
#include <QString>

#include <cstdint>

namespace ztool {

enum class DeviceKind { Disk, Mobile, Recovery, Dfu };

// "CONNECTED", "PAIR_LOCKED", ... (the event code's name without its
// IPOD_EVENT_ prefix); "UNKNOWN" for a code outside the enumeration.
const char* eventName(int event);
// "disk", "mobile", "recovery", "dfu".
const char* kindName(DeviceKind kind);
// The kind an event tells, or what the device itself says.
DeviceKind kindOf(IIPod* device, IPod_Event_Type event, DeviceKind known, bool isKnown);
// What a device's last event says about it: "connected", "locked", ...
const char* stateName(int lastEvent);

// The text by which the tool names a device: its registry key (the volume
// path or the device identifier), or "ecid:<hex>" for a recovery or DFU-mode
// device, which has none.
QString deviceKey(IIPod* device, DeviceKind kind);

struct DeviceSummary {
  DeviceKind kind = DeviceKind::Mobile;
  QString key;
  QString name;
  int generation = 0;
  QString generationName;
  QString productType;
  QString modelNumber;
  QString firmware;
  uint64_t ecid = 0;  // recovery and DFU-mode devices only
};

// Asks the device for its summary (a disk-mode device is named by its
// volume's label, else its folder).
DeviceSummary gatherSummary(IIPod* device, DeviceKind kind);
// "Demo iPhone, iPhone 6 (iPhone7,2), firmware 12.5.7"
QString summaryText(const DeviceSummary& summary);
// name, generation, generationName, productType, modelNumber, firmware
// (and ecid for recovery and DFU-mode devices).
QJsonObject summaryJson(const DeviceSummary& summary);

// "0x1A2B3C4D5E6F"
QString ecidText(uint64_t ecid);

}  // namespace ztool
