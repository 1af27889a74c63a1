// SPDX-License-Identifier: LGPL-2.1-or-later
#include "manager/device_key_index.h"

#include "device/ipod_key_changes.h"

#include <zephlin/ipod.h>

namespace manager {

void DeviceKeyIndex::rebuild(const std::vector<IIPod*>& list) {
  // Read before the keys: a change during the build is seen next time.
  m_changes = device::keyChanges();
  m_positions.clear();
  m_asked.clear();
  m_positions.reserve(static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    IPod* device = dynamic_cast<IPod*>(list[i]);
    if (!device || !device->hasOwnMountPoint()) {
      // Null entries go into neither index, so find never calls through one.
      if (list[i]) m_asked.push_back(i);
      continue;
    }
    const QString key = device->getMountPoint();
    if (!m_positions.contains(key)) m_positions.insert(key, i);
  }
  m_valid = true;
}

IIPod* DeviceKeyIndex::find(const std::vector<IIPod*>& list, const QString& key) {
  // The list itself is not compared: stored positions fit only the list they were built from,
  // hence invalidate after each edit.
  if (!m_valid || m_changes != device::keyChanges()) rebuild(list);
  const auto indexed = m_positions.constFind(key);
  // The list's size stands for "not found".
  size_t first = indexed == m_positions.constEnd() ? list.size() : indexed.value();
  for (size_t position : m_asked) {
    // m_asked is ascending, so later positions cannot win. With the key indexed at 4 and m_asked
    // {1, 6}, only 1 is asked.
    if (position >= first) break;
    if (list[position]->getMountPoint() == key) {
      first = position;
      break;
    }
  }
  return first < list.size() ? list[first] : nullptr;
}

}  // namespace manager
