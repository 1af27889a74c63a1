// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The C interface's device handle and its registry (not exported).
//
// A handle stands for one library device object (IIPod). The registry holds
// one reference to each handle whose device is present; hosts hold the
// others. The object itself:
// - is destroyed by the manager after IPOD_EVENT_DISCARDED: the handle
//   forgets it first, under its exclusive `use` lock, which every query
//   holds shared;
// - is the C interface's to destroy once its last event has passed (or the
//   manager is gone): that happens when the handle's last reference goes,
//   never inside the manager's delivery of an event (see reapRetired).
//
// Lock order: a handle's `use` lock, then the registry lock, then a handle's
// text lock. None is held while a host callback runs.
#include <zephlin/annotated_mutex.h>
#include <zephlin/iipod.h>
#include <zephlin/zephlin_c.h>

#include <QString>

#include <atomic>
#include <set>
#include <string>

struct zephlin_device {
  std::atomic<int> refs{1};
  // Held shared by every query of the object, exclusively to forget it.
  zephlin::SharedMutex use;
  IIPod* object ZEPHLIN_GUARDED_BY(use) = nullptr;
  // The object's address, for finding the handle of an event; never
  // followed.
  const void* objectKey = nullptr;
  // Set once the last event passed or the manager went: the C interface
  // then destroys the object with the handle's last reference.
  std::atomic<bool> retired{false};
  std::atomic<bool> present{true};
  std::atomic<int> lastEvent{-1};
  std::atomic<bool> settled{false};  // its arrival came to an end
  // The chip identifier last given: a recovery or DFU device's is asked of
  // its handle, which answers 0 once the device left.
  std::atomic<uint64_t> ecid{0};
  std::atomic<int> kind{ZEPHLIN_KIND_MOBILE};

  // Texts handed out: kept until the handle goes, so that a pointer given
  // once stays valid (equal texts are given out once).
  zephlin::Mutex textMutex;
  std::set<std::string> texts ZEPHLIN_GUARDED_BY(textMutex);
  std::string key ZEPHLIN_GUARDED_BY(textMutex);
  std::string descriptionSource ZEPHLIN_GUARDED_BY(textMutex);

  const char* intern(const std::string& text) ZEPHLIN_EXCLUDES(textMutex);
  const char* intern(const QString& text) { return intern(text.toStdString()); }
};

namespace cbind {

// Whether the calling thread is inside a delivery of the C interface
// (host callbacks included).
bool inDelivery();

// Releases one reference (zephlin_device_unref).
void release(zephlin_device* device);

// Runs `read` on the handle's object under its shared lock; false, without
// calling it, when the handle is null or its object is gone.
template <typename F>
bool withObject(zephlin_device* device, F&& read) {
  if (!device) return false;
  zephlin::ReadLock lock(device->use);
  if (!device->object) return false;
  read(device->object);
  return true;
}

}  // namespace cbind
