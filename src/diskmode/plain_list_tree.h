// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A plain list's tree as a DeviceInfos tree: what parseDictionary gives of
// libplist's tree of the same text, by the same converter.

#include "diskmode/plain_list.h"

#include <zephlin/device_infos.h>

#include <QMap>
#include <QString>

// Stores every entry of the list's root dictionary into `map`, as
// parseDictionary does. `list` must hold a tree (its last read() gave true).
void plainListTree(const PlainList& list, QMap<QString, DeviceInfos>& map);
