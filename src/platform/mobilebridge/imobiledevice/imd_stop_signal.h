// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The stop of a watch thread that sleeps in poll(2): a flag the thread
// reads between steps, and an eventfd that becomes readable when the flag
// is raised, so that a thread asleep wakes at once. Raise it from any
// thread; it is raised once and stays so.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace mobilebridge {
namespace imd {

class StopSignal {
 public:
  StopSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~StopSignal() {
    if (m_fd >= 0) ::close(m_fd);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // False when no eventfd could be had: the watch cannot start.
  bool valid() const { return m_fd >= 0; }
  // Polled for POLLIN beside what the thread waits on.
  int fd() const { return m_fd; }
  bool raised() const { return m_raised; }

  void raise() {
    m_raised = true;
    const uint64_t one = 1;
    if (::write(m_fd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
      // An eventfd write fails only on overflow, which leaves it readable.
    }
  }

 private:
  const int m_fd;
  std::atomic<bool> m_raised{false};
};

}  // namespace imd
}  // namespace mobilebridge
