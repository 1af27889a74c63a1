// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mount_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

namespace {

// The kernel reports a changed mount table as an exceptional condition, once
// per open file: polling consumes it.
bool signalsChange(const pollfd& p) { return (p.revents & (POLLPRI | POLLERR)) != 0; }

}  // namespace

MountMonitor::MountMonitor() { m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }

MountMonitor::~MountMonitor() {
  if (m_fd >= 0) ::close(m_fd);
}

bool MountMonitor::changed() {
  const bool pending = m_pending.exchange(false);
  if (m_first) {
    m_first = false;
    if (m_fd >= 0) {
      pollfd p{m_fd, POLLPRI, 0};
      ::poll(&p, 1, 0);  // consume the initial event so only later changes show
    }
    return true;
  }
  if (m_fd < 0) return true;  // no way to watch: read the table every time
  pollfd p{m_fd, POLLPRI, 0};
  const int n = ::poll(&p, 1, 0);
  if (n < 0) return true;
  return pending || (n > 0 && signalsChange(p));
}

bool MountMonitor::waitForChange(int wakeFd, const timespec* timeout) {
  if (m_fd < 0) return false;
  pollfd p[2] = {{m_fd, POLLPRI, 0}, {wakeFd, POLLIN, 0}};
  const int n = ::ppoll(p, wakeFd >= 0 ? 2 : 1, timeout, nullptr);
  if (n < 0) return false;
  if (n > 0 && signalsChange(p[0])) m_pending = true;
  return true;
}

}  // namespace linuxplat
}  // namespace zephlin
