#pragma once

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

 private:
  int m_fd = -1;
  bool m_first = true;
};

}  // namespace linuxplat
}  // namespace zephlin
