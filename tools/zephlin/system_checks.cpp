// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system_checks.h"

#include <mobilebridge/demo_platform.h>

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

namespace ztool {

namespace {

// usbmuxd's frame: length (header included), version 1, message 8 (a
// property list), tag; all little-endian.
constexpr uint32_t kMuxVersion = 1;
constexpr uint32_t kMuxPlistMessage = 8;
constexpr uint32_t kMuxProbeTag = 1;
// 16 MiB, the largest length field accepted as plausible. No buffer of this size is allocated.
constexpr uint32_t kMuxMaxFrame = 16u << 20;

// Shifting gives the same bytes whatever the host's byte order: 8 becomes 08 00 00 00.
void putLe32(QByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t getLe32(const unsigned char* p) {
  // Each byte is widened before its shift. As a plain int, a top byte of 0x80 or more would
  // overflow when shifted by 24.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

QByteArray listDevicesRequest() {
  const QByteArray body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>"
      "<key>MessageType</key><string>ListDevices</string>"
      "<key>ClientVersionString</key><string>zephlin</string>"
      "<key>ProgName</key><string>zephlin</string>"
      "<key>kLibUSBMuxVersion</key><integer>3</integer>"
      "</dict></plist>\n";
  QByteArray frame;
  // The 16 is the header's own four fields of 4 bytes each, which the length includes.
  putLe32(frame, static_cast<uint32_t>(16 + body.size()));
  putLe32(frame, kMuxVersion);
  putLe32(frame, kMuxPlistMessage);
  putLe32(frame, kMuxProbeTag);
  return frame + body;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as no limit. A deadline that has passed
  // gives 0, which still checks once without waiting.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remainingMs(deadline));
    // A hangup or error also counts as ready, so that the caller's next socket call finds out what
    // happened.
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    // A signal only restarts the wait, and the time left is computed afresh, so repeated signals
    // cannot stretch it past the deadline.
    if (errno != EINTR) return false;
  }
}

// Connects without blocking past the deadline. -1 with errno set when
// nothing accepts; the descriptor is non-blocking.
int connectBy(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) == 0) return fd;
  if (errno == EINPROGRESS || errno == EAGAIN) {
    // Stands as the reason when the wait runs out. Writability only says that the attempt ended;
    // SO_ERROR then replaces this value with how it ended, 0 meaning connected.
    int error = ETIMEDOUT;
    socklen_t size = sizeof error;
    if (waitFor(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return fd;
    errno = error;
  }
  // close may change errno, which the caller reads for the reason.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

int connectUsbmuxd(const mobilebridge::UsbmuxdAddress& address, Clock::time_point deadline) {
  if (!address.tcp) {
    sockaddr_un unixAddress{};
    // A path as long as sun_path is refused too, since the terminating zero needs a byte. That
    // zero comes from the structure being cleared above.
    if (address.path.empty() || address.path.size() >= sizeof unixAddress.sun_path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    unixAddress.sun_family = AF_UNIX;
    std::memcpy(unixAddress.sun_path, address.path.data(), address.path.size());
    return connectBy(AF_UNIX, reinterpret_cast<sockaddr*>(&unixAddress), sizeof unixAddress, deadline);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  if (::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    // getaddrinfo reports failure by its return value, so errno is set here for the caller's
    // message.
    errno = EHOSTUNREACH;
    return -1;
  }
  int fd = -1;
  // Tries the addresses in order until one connects. They share one deadline, so a slow first
  // address leaves less time for the next.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = connectBy(a->ai_family, a->ai_addr, a->ai_addrlen, deadline);
  const int saved = errno;
  ::freeaddrinfo(found);
  errno = saved ? saved : ECONNREFUSED;
  return fd;
}

// Sends the request and reads the answer's header and the first bytes of
// its body; true when they look like usbmuxd's.
bool answersLikeUsbmuxd(int fd, Clock::time_point deadline) {
  const QByteArray request = listDevicesRequest();
  qsizetype sent = 0;
  // send may take only part of the request, so the loop goes on from what was accepted.
  while (sent < request.size()) {
    if (!waitFor(fd, POLLOUT, deadline)) return false;
    // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE, which
    // would by default end the process.
    const ssize_t n = ::send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += n;
  }
  // The 16-byte header plus 6 bytes of body, the length of "bplist" and "<plist", the longest
  // beginnings looked for.
  unsigned char head[22];
  size_t got = 0;
  while (got < sizeof head) {
    if (!waitFor(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, head + got, sizeof head - got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // 0 means that the peer closed before sending these 22 bytes, which counts as no answer.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const uint32_t length = getLe32(head);
  // The length must cover at least the bytes already read, and the tag must be the one sent, which
  // ties the answer to this request.
  if (length < sizeof head || length > kMuxMaxFrame || getLe32(head + 4) != kMuxVersion ||
      getLe32(head + 8) != kMuxPlistMessage || getLe32(head + 12) != kMuxProbeTag)
    return false;
  const QByteArray start(reinterpret_cast<const char*>(head + 16), 6);
  return start.startsWith("<?xml") || start.startsWith("bplist") || start.startsWith("<plist");
}

}  // namespace

Usbmuxd probeUsbmuxd(int timeoutMs, QString& where, Advice& problem) {
  const mobilebridge::UsbmuxdAddress address = mobilebridge::usbmuxdAddress();
  where = QString::fromStdString(address.text());
  // One deadline covers connecting, sending and receiving: of 1000 ms, a connection that takes 300
  // leaves 700 for the exchange.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Cleared so that an error left by earlier code is not reported as the reason for this failure.
  errno = 0;
  const int fd = connectUsbmuxd(address, deadline);
  if (fd < 0) {
    const QString reason = QString::fromLocal8Bit(std::strerror(errno ? errno : ECONNREFUSED));
    problem = usbmuxdAbsentAdvice(where, reason);
    return Usbmuxd::Absent;
  }
  const bool answers = answersLikeUsbmuxd(fd, deadline);
  ::close(fd);
  if (answers) return Usbmuxd::Answers;
  problem = usbmuxdUnresponsiveAdvice(where, timeoutMs);
  return Usbmuxd::Unresponsive;
}

bool mountedReadOnly(const QString& mountPoint) {
  struct statvfs st;
  // A failed statvfs also gives false, so false does not prove that the volume is writable.
  return ::statvfs(QFile::encodeName(mountPoint).constData(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

}  // namespace ztool
