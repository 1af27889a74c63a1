// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How the library reads one text out of a DeviceInfos tree: the one rule
// for every getter, so that a value of the wrong type reads as absent.

#include <zephlin/device_infos.h>

#include <QMap>
#include <QString>

// The text of the leaf stored under `key`, empty when there is none. A
// container is no text: the converters store a dictionary or an array as a
// node whose text is its own key, which would otherwise read as the value
// (a dictionary under "DeviceName" as the name "DeviceName"). So a node
// with children, or whose text is only its key's name, reads as absent.
inline QString leafText(const QMap<QString, DeviceInfos>& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.constEnd() || !it->children.isEmpty() || it->value == key) return QString();
  return it->value;
}
