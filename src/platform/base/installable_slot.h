// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one shape of the places where a host or a test installs its own
// implementation of an interface in place of the system's: the bridge's
// backend, the volume scanner's volume source and the disk-mode query's SCSI
// transport. A slot holds a shared implementation; callers take a reference
// for the length of their work, so an implementation replaced meanwhile is
// released only after its last user is done, and never while the slot's lock
// is held (its destructor may wait for threads of its own).
//
// Threading: every operation may be called from any thread.
#include <zephlin/annotated_mutex.h>

#include <memory>
#include <utility>

namespace zephlin {

template <typename T>
class InstallableSlot {
 public:
  // Installs `impl` (null empties the slot) and runs `whileInstalling`
  // under the slot's lock, so no caller sees the new implementation before
  // it has run. The implementation replaced is released after the lock.
  template <typename F>
  void install(std::shared_ptr<T> impl, F&& whileInstalling) {
    std::shared_ptr<T> previous;
    MutexLock lock(m_mutex);
    previous.swap(m_impl);
    m_impl = std::move(impl);
    whileInstalling();
  }
  void install(std::shared_ptr<T> impl) {
    install(std::move(impl), [] {});
  }

  // The installed implementation, or null.
  std::shared_ptr<T> installed() const {
    MutexLock lock(m_mutex);
    return m_impl;
  }

  // The installed implementation; in an empty slot, installs what `make()`
  // gives (made outside the lock, and dropped if another thread installed
  // one meanwhile). Null only when the slot is empty and make() gives null.
  template <typename Make>
  std::shared_ptr<T> installedOr(Make&& make) {
    if (std::shared_ptr<T> current = installed()) return current;
    std::shared_ptr<T> made = make();
    MutexLock lock(m_mutex);
    if (!m_impl) m_impl = std::move(made);
    return m_impl;
  }

 private:
  mutable Mutex m_mutex;
  std::shared_ptr<T> m_impl ZEPHLIN_GUARDED_BY(m_mutex);
};

}  // namespace zephlin
