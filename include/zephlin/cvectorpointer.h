// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <vector>

// A growable array of pointers that destroys its non-null items on
// destruction when m_ownsItems is set.
template <typename T>
class cVectorPointer : public std::vector<T*> {
 public:
  explicit cVectorPointer(bool ownsItems = false) : m_ownsItems(ownsItems) {}
  virtual ~cVectorPointer() {
    if (!m_ownsItems) return;
    for (T* item : *this) delete item;
  }
  // True when the second address is lower than the first.
  virtual bool compareItems(void* first, void* second) { return second < first; }

  bool m_ownsItems;
};
