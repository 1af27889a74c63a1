// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// An index of the listed devices by registry key (getMountPoint), so that a
// lookup does not ask every listed device for its key.
//
// A device object whose key is its own mount point (set when it was made or
// by setMontPoint, never cleared) is indexed; setMontPoint counts a change
// (ipod_key_changes.h) and the index is built again after one. A device
// whose key follows its information (a mobile device before its identifier
// is set) or that is not an IPod is asked on each lookup, as before.
// Among devices with one key the first in list order wins.
//
// Not thread-safe: the manager holds its device-list lock around every call.
#include <zephlin/iipod.h>

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace manager {

class DeviceKeyIndex {
 public:
  // The list changed: build again before the next lookup. The manager calls
  // it from the one place that changes its list (IPodMedium::editDevices).
  void invalidate() { m_valid = false; }
  // The first device of `list` whose key is `key`, or null.
  IIPod* find(const std::vector<IIPod*>& list, const QString& key);

 private:
  void rebuild(const std::vector<IIPod*>& list);

  bool m_valid = false;
  uint64_t m_changes = 0;               // the key-change count the index was built at
  QHash<QString, size_t> m_positions;   // key -> list position of its first indexed device
  std::vector<size_t> m_asked;          // positions of the devices asked on every lookup
};

}  // namespace manager
