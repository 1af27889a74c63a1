// SPDX-License-Identifier: LGPL-2.1-or-later
// usbmuxd's device announcements on a Listen connection of our own.
#include "imd_mux_watch.h"

#include "imd_errors.h"
#include "imd_stop_signal.h"

#include <supportkit/log.h>

#include <netdb.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace mobilebridge {
namespace imd {

namespace {

using Clock = std::chrono::steady_clock;

// How long a packet begun, the answer to "Listen", a connection being made
// and a request being sent may take.
constexpr std::chrono::milliseconds kAnswerBound{5000};
// The pause before trying again where nothing tells when to.
constexpr int kRetryMs = 1000;

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

const char* programName() {
  return program_invocation_short_name ? program_invocation_short_name : "";
}

}  // namespace

struct MuxWatch::State {
  UsbmuxdAddress address;
  Listener listener;
  StopSignal stop;
  int inotify = -1;  // the socket's folder, while usbmuxd is awaited
  std::thread thread;
  // The thread's own while it runs; stop()'s after the join.
  MuxDeviceSet devices;
  uint32_t tag = 0;

  ~State() {
    if (inotify >= 0) ::close(inotify);
  }

  void report(const MuxDeviceSet::Changes& changes) {
    for (const auto& change : changes) listener(change.first, change.second);
  }

  // Waits until `fd` is ready for `events` (fd -1: nothing but the stop),
  // for at most `timeoutMs` (-1: no bound). 1 when ready, 0 when the time
  // is up, -1 when the watch stops or poll fails.
  int waitFor(int fd, short events, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      pollfd watched[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
      const int ready = ::poll(watched, fd >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : msUntil(deadline));
      if (stop.raised() || (ready > 0 && watched[0].revents != 0)) return -1;
      if (ready > 0) return 1;
      if (ready == 0) return 0;
      if (errno != EINTR) return -1;
    }
  }

  int connectUnix() {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (address.path.size() >= sizeof(where.sun_path)) return -1;
    std::memcpy(where.sun_path, address.path.c_str(), address.path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A local stream connects at once or not at all (EAGAIN: its backlog
    // is full, tried again later).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0) return fd;
    ::close(fd);
    return -1;
  }

  int connectTcp() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // A host name the resolver must ask for holds this thread (and so a
    // stop) for the resolver's own bound; addresses and local names do not.
    if (::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    for (const addrinfo* at = found; at && connected < 0 && !stop.raised(); at = at->ai_next) {
      const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
      if (fd < 0) continue;
      bool made = ::connect(fd, at->ai_addr, at->ai_addrlen) == 0;
      if (!made && errno == EINPROGRESS && waitFor(fd, POLLOUT, static_cast<int>(kAnswerBound.count())) == 1) {
        int error = 0;
        socklen_t size = sizeof(error);
        made = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      if (made)
        connected = fd;
      else
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
  }

  bool sendAll(int fd, const std::string& bytes) {
    const Clock::time_point deadline = Clock::now() + kAnswerBound;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put > 0) {
        sent += static_cast<size_t>(put);
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (waitFor(fd, POLLOUT, msUntil(deadline)) != 1) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  enum class End { Stopped, Closed, Refused, Lost };

  // Follows one connection whose request was sent, until the watch stops
  // or the connection ends.
  End follow(int fd) {
    bool listening = false;
    const Clock::time_point answerBy = Clock::now() + kAnswerBound;
    Clock::time_point packetBy{};
    std::string buffer;
    char chunk[16384];
    for (;;) {
      int timeout = -1;
      if (!listening) timeout = msUntil(answerBy);
      if (!buffer.empty()) timeout = timeout < 0 ? msUntil(packetBy) : std::min(timeout, msUntil(packetBy));
      if (timeout == 0) {
        Log("ZEPH", 1, "usbmuxd at %s did not finish %s in time; the device watch connects again",
            address.text().c_str(), listening ? "a message" : "its answer to the watch");
        return End::Lost;
      }
      const int ready = waitFor(fd, POLLIN, timeout);
      if (ready < 0) return End::Stopped;
      if (ready == 0) continue;
      const ssize_t got = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (got == 0) return End::Closed;
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return End::Closed;
      }
      if (buffer.empty()) packetBy = Clock::now() + kAnswerBound;
      buffer.append(chunk, static_cast<size_t>(got));
      size_t at = 0;
      while (buffer.size() - at >= kMuxHeaderBytes) {
        unsigned char head[kMuxHeaderBytes];
        std::memcpy(head, buffer.data() + at, kMuxHeaderBytes);
        MuxHeader header;
        if (!readMuxHeader(head, &header)) {
          Log("ZEPH", 1, "usbmuxd at %s sent a packet whose length cannot be followed; the device watch connects again",
              address.text().c_str());
          return End::Lost;
        }
        if (buffer.size() - at - kMuxHeaderBytes < header.payloadBytes) break;
        const MuxMessage message = decodeMuxMessage(header, buffer.data() + at + kMuxHeaderBytes, header.payloadBytes);
        at += kMuxHeaderBytes + header.payloadBytes;
        if (message.kind == MuxMessage::Kind::Unreadable) {
          Log("ZEPH", 1, "usbmuxd at %s sent a message that cannot be read; the device watch connects again",
              address.text().c_str());
          return End::Lost;
        }
        if (message.kind == MuxMessage::Kind::Result && !listening && header.tag == tag) {
          if (message.number != 0) {
            Log("ZEPH", 1, "usbmuxd at %s refused the device watch (result %llu)", address.text().c_str(),
                static_cast<unsigned long long>(message.number));
            return End::Refused;
          }
          listening = true;
          continue;
        }
        report(devices.apply(message));
        if (stop.raised()) return End::Stopped;
      }
      buffer.erase(0, at);
      if (at > 0 && !buffer.empty()) packetBy = Clock::now() + kAnswerBound;
    }
  }

  // Waits until usbmuxd may be there: the socket appears in its folder, or
  // a second passes where nothing would tell. False when the watch stops.
  bool awaitUsbmuxd() {
    if (address.tcp) return waitFor(-1, 0, kRetryMs) == 0;
    const size_t slash = address.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : address.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? address.path : address.path.substr(slash + 1);
    if (inotify < 0) inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int watch =
        inotify < 0 ? -1 : ::inotify_add_watch(inotify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    // A socket that is there refused: it is tried again in a second, or at
    // once when it is made anew. So is any socket when the folder cannot
    // be watched.
    const bool there = ::access(address.path.c_str(), F_OK) == 0;
    const int timeout = watch < 0 || there ? kRetryMs : -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRetryMs);
    bool awaiting = true, stopped = false;
    while (awaiting) {
      const int ready = waitFor(watch < 0 ? -1 : inotify, POLLIN, timeout < 0 ? -1 : msUntil(deadline));
      if (ready < 0) {
        stopped = true;
        break;
      }
      if (ready == 0) break;
      alignas(inotify_event) char events[4096];
      for (ssize_t got; (got = ::read(inotify, events, sizeof(events))) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if ((event->mask & IN_Q_OVERFLOW) || (event->len && name == event->name)) awaiting = false;
          if ((event->mask & IN_IGNORED) && event->wd == watch) awaiting = false;  // the folder went: tried again
        }
      }
    }
    if (watch >= 0) ::inotify_rm_watch(inotify, watch);
    return !stopped;
  }

  void run() {
    while (!stop.raised()) {
      int fd = address.tcp ? connectTcp() : connectUnix();
      if (fd < 0) {
        if (!awaitUsbmuxd()) return;
        continue;
      }
      End end = End::Lost;
      if (sendAll(fd, listenPacket(++tag, programName()))) end = follow(fd);
      ::close(fd);
      report(devices.clear());
      if (end == End::Stopped) return;
      // A refusal or an answer that could not be read is not tried again at
      // once, so a peer in a bad state is not asked in a tight loop.
      if ((end == End::Refused || end == End::Lost) && waitFor(-1, 0, kRetryMs) < 0) return;
    }
  }
};

MuxWatch::MuxWatch(UsbmuxdAddress address) : m_address(std::move(address)) {}

MuxWatch::~MuxWatch() { stop(); }

int MuxWatch::start(Listener listener) {
  if (m_state) return kAMDSuccess;
  auto state = std::make_shared<State>();
  state->address = m_address;
  state->listener = std::move(listener);
  if (!state->stop.valid()) return kAMDNoResourcesError;
  try {
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
  } catch (...) {
    return kAMDNoResourcesError;
  }
  m_state = std::move(state);
  return kAMDSuccess;
}

void MuxWatch::stop() {
  std::shared_ptr<State> state;
  state.swap(m_state);
  if (!state) return;
  state->stop.raise();
  if (state->thread.joinable()) state->thread.join();
  state->report(state->devices.clear());
}

}  // namespace imd
}  // namespace mobilebridge
