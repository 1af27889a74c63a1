// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Helpers shared by the mobile-device units; not exported.

#include <zephlin/device_infos.h>
#include <zephlin/mobile_record.h>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstddef>

// Size of the identifier buffers the library hands to getIdentifier.
constexpr size_t kIdentifierBufferSize = 1024;

// The device's identifier as UTF-8 text up to its first NUL, empty when none
// comes back; and as text.
QByteArray deviceIdentifierUtf8(am_device* device);
QString deviceIdentifierText(am_device* device);

// Reads one lockdown domain (null: the default domain) and merges its
// entries into `map` with parseDictionary. Nothing changes when no
// dictionary comes back. A null record, or one without a device, does nothing.
void iCopyValue2Map(_mobile_t* mobile, QMap<QString, DeviceInfos>& map, char const* domain);
