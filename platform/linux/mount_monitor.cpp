#include "mount_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

MountMonitor::MountMonitor() { m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }

MountMonitor::~MountMonitor() {
  if (m_fd >= 0) ::close(m_fd);
}

bool MountMonitor::changed() {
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
  return n > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

}  // namespace linuxplat
}  // namespace zephlin
