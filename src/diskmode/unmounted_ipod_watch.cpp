// SPDX-License-Identifier: LGPL-2.1-or-later
// The watch behind registerUnmountedIPodListener: one thread, started by
// the first listener and ended with the last, that sleeps in poll(2) until
// the kernel reports a block or USB device added or removed (its uevent
// multicast, which an unprivileged process may receive) or the mount table
// changes (POLLPRI on /proc/self/mountinfo), and then lists the unmounted
// iPods once for the whole burst. No timer runs while nothing happens.
// Where uevents cannot be received (a container without netlink), the
// mount table's changes still wake it, and a plugged-in iPod is then seen
// at the next mount or unmount of anything.
#include "diskmode/unmounted_ipods.h"

#include <zephlin/annotated_mutex.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

UnmountedIPodListener::~UnmountedIPodListener() = default;

namespace {

// After a device event, others of the same plugging follow within
// milliseconds (the USB device, its interface, the disk, each partition):
// they are gathered until this long passes without one, for at most the
// burst limit, and then read once.
constexpr int kQuietMs = 100;
constexpr int kBurstLimitMs = 1000;

int openUevents() {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own uevents
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads every uevent waiting; true when one of them is about a block or USB
// device.
bool drainUevents(int fd) {
  bool relevant = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return relevant;
    buffer[n] = '\0';
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(buffer + i)) + 1)
      if (std::strcmp(buffer + i, "SUBSYSTEM=block") == 0 || std::strcmp(buffer + i, "SUBSYSTEM=usb") == 0)
        relevant = true;
  }
}

// Set on the watch thread, which holds the watch's lock while it calls
// listeners: registrations made from inside a call are taken in after it.
thread_local bool t_onWatchThread = false;

struct Change {
  bool appeared;
  UnmountedIPod ipod;
};

class Watch {
 public:
  static Watch& instance() {
    // Never destroyed: a watch thread may still be ending at process exit.
    static Watch* watch = new Watch;
    return *watch;
  }

  bool add(UnmountedIPodListener* listener) {
    if (!listener) return false;
    if (t_onWatchThread) {
      m_addedInCall.push_back(listener);
      return true;
    }
    zephlin::MutexLock lock(m_mutex);
    if (registeredLocked(listener)) return false;
    if (!m_running) {
      const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) return false;
      // A thread that ended by itself detached itself; one that remove()
      // stopped was joined there.
      const unsigned int generation = ++m_generation;
      m_wakeFd = wake;
      m_running = true;
      m_thread = std::thread([this, wake, generation] { run(wake, generation); });
    }
    m_listeners.push_back(listener);
    m_welcome.push_back(listener);
    wakeLocked();
    return true;
  }

  void remove(UnmountedIPodListener* listener) {
    if (t_onWatchThread) {
      m_removedInCall.push_back(listener);
      return;
    }
    std::thread ending;
    {
      zephlin::MutexLock lock(m_mutex);
      eraseLocked(listener);
      if (m_listeners.empty() && m_running) {
        // The thread ends at its next look, without another call.
        ++m_generation;
        m_running = false;
        wakeLocked();
        m_wakeFd = -1;
        ending.swap(m_thread);
      }
    }
    if (ending.joinable()) ending.join();
  }

 private:
  void wakeLocked() ZEPHLIN_REQUIRES(m_mutex) {
    const uint64_t one = 1;
    if (m_wakeFd >= 0) (void)!::write(m_wakeFd, &one, sizeof one);
  }

  void eraseLocked(UnmountedIPodListener* listener) ZEPHLIN_REQUIRES(m_mutex) {
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    m_welcome.erase(std::remove(m_welcome.begin(), m_welcome.end(), listener), m_welcome.end());
  }

  bool registeredLocked(UnmountedIPodListener* listener) ZEPHLIN_REQUIRES(m_mutex) {
    return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
  }

  // Takes in what the last call registered and unregistered.
  void applyCallChangesLocked() ZEPHLIN_REQUIRES(m_mutex) {
    for (UnmountedIPodListener* removed : m_removedInCall) eraseLocked(removed);
    m_removedInCall.clear();
    for (UnmountedIPodListener* added : m_addedInCall)
      if (!registeredLocked(added)) {
        m_listeners.push_back(added);
        m_welcome.push_back(added);
      }
    m_addedInCall.clear();
  }

  // Tells each listener of `to` the changes, one call each, as long as it
  // stays registered.
  void deliverLocked(const std::vector<UnmountedIPodListener*>& to, const std::vector<Change>& changes)
      ZEPHLIN_REQUIRES(m_mutex) {
    for (UnmountedIPodListener* listener : to)
      for (const Change& change : changes) {
        if (!registeredLocked(listener)) break;
        if (change.appeared)
          listener->unmountedIPodAppeared(change.ipod);
        else
          listener->unmountedIPodLeft(change.ipod);
        applyCallChangesLocked();
      }
  }

  void run(int wakeFd, unsigned int generation) {
    t_onWatchThread = true;
    const int uevents = openUevents();
    const int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    QList<UnmountedIPod> listing = getUnmountedIPods();
    std::vector<Change> changes;
    for (;;) {
      {
        zephlin::MutexLock lock(m_mutex);
        if (generation != m_generation) break;  // stopped by remove(), which joins this thread
        const std::vector<UnmountedIPodListener*> everyone = m_listeners;  // the calls may change the list
        deliverLocked(everyone, changes);
        // New listeners first hear what is unmounted now.
        std::vector<Change> present;
        for (const UnmountedIPod& ipod : listing) present.push_back({true, ipod});
        while (!m_welcome.empty()) {
          std::vector<UnmountedIPodListener*> welcome;
          welcome.swap(m_welcome);
          deliverLocked(welcome, present);
        }
        if (m_listeners.empty()) {
          // The last listener left from inside a call: nobody joins.
          ++m_generation;
          m_running = false;
          m_wakeFd = -1;
          m_thread.detach();
          break;
        }
      }
      changes.clear();
      if (!waitForChange(wakeFd, uevents, mounts)) continue;
      const QList<UnmountedIPod> now = getUnmountedIPods();
      QList<UnmountedIPod> appeared, left;
      unmountedIPodChanges(listing, now, appeared, left);
      for (const UnmountedIPod& ipod : left) changes.push_back({false, ipod});
      for (const UnmountedIPod& ipod : appeared) changes.push_back({true, ipod});
      listing = now;
    }
    if (uevents >= 0) ::close(uevents);
    if (mounts >= 0) ::close(mounts);
    ::close(wakeFd);
  }

  // Sleeps until something happens; true when devices or mounts may have
  // changed, false for a wake of the watch itself.
  static bool waitForChange(int wakeFd, int uevents, int mounts) {
    pollfd fds[3] = {{wakeFd, POLLIN, 0}, {uevents, POLLIN, 0}, {mounts, POLLPRI, 0}};
    while (::poll(fds, 3, -1) < 0)
      if (errno != EINTR) return false;
    if (fds[0].revents) {
      uint64_t count = 0;
      (void)!::read(wakeFd, &count, sizeof count);
      return false;
    }
    bool changed = (fds[2].revents & (POLLPRI | POLLERR)) != 0;
    if ((fds[1].revents & POLLIN) && drainUevents(uevents)) {
      changed = true;
      // The rest of the burst, bounded.
      pollfd more{uevents, POLLIN, 0};
      for (int waited = 0; waited < kBurstLimitMs && ::poll(&more, 1, kQuietMs) > 0; waited += kQuietMs)
        drainUevents(uevents);
    }
    return changed;
  }

  zephlin::Mutex m_mutex;  // taken alone: no other lock of the library is taken under it
  std::vector<UnmountedIPodListener*> m_listeners ZEPHLIN_GUARDED_BY(m_mutex);
  std::vector<UnmountedIPodListener*> m_welcome ZEPHLIN_GUARDED_BY(m_mutex);  // not yet told the listing
  std::thread m_thread ZEPHLIN_GUARDED_BY(m_mutex);
  unsigned int m_generation ZEPHLIN_GUARDED_BY(m_mutex) = 0;  // of the thread that should run
  bool m_running ZEPHLIN_GUARDED_BY(m_mutex) = false;
  int m_wakeFd ZEPHLIN_GUARDED_BY(m_mutex) = -1;
  // Registrations made from inside a call: touched only on the watch
  // thread, while it holds m_mutex.
  std::vector<UnmountedIPodListener*> m_addedInCall;
  std::vector<UnmountedIPodListener*> m_removedInCall;
};

}  // namespace

bool registerUnmountedIPodListener(UnmountedIPodListener* listener) { return Watch::instance().add(listener); }

void unregisterUnmountedIPodListener(UnmountedIPodListener* listener) { Watch::instance().remove(listener); }
