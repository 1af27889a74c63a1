// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <atomic>

#include <time.h>

namespace zephlin {
namespace linuxplat {

// Tells whether the mount table changed since the last call, at the cost of
// one poll(2) on /proc/self/mountinfo (the kernel flags it on every mount and
// unmount). The first call reports a change.
class MountMonitor {
 public:
  MountMonitor();
  ~MountMonitor();
  MountMonitor(const MountMonitor&) = delete;
  MountMonitor& operator=(const MountMonitor&) = delete;

  bool changed();

  // Blocks until the mount table changes, `wakeFd` (when not -1) becomes
  // readable, or `timeout` passes (null: no bound); a change seen here is
  // reported by the next changed(). False, at once, when the table cannot
  // be watched or the wait failed: the caller then has to look again by
  // itself. May run on another thread than changed().
  bool waitForChange(int wakeFd, const timespec* timeout);

 private:
  int m_fd = -1;
  bool m_first = true;
  std::atomic<bool> m_pending{false};  // a change that waitForChange consumed
};

}  // namespace linuxplat
}  // namespace zephlin
