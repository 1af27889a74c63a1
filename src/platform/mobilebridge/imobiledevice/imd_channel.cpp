// SPDX-License-Identifier: LGPL-2.1-or-later
// A framed connection to one port of a device through usbmuxd.
#include "imd_channel.h"

#include "imd_errors.h"
#include "imd_retry.h"

#include "../refused_answer.h"

#include <plistgate/plist_frame.h>
#include <zephlin/annotated_mutex.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace mobilebridge {
namespace imd {

namespace {

using Clock = std::chrono::steady_clock;

unsigned int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0u : static_cast<unsigned int>(left);
}

// What the watch of one step and the step share.
struct StepWatch {
  zephlin::Mutex mutex;
  std::condition_variable finished;
  bool done ZEPHLIN_GUARDED_BY(mutex) = false;
};

// Runs `step`, shutting `channel` down when it has not returned within
// `timeout`. Without a thread for the watch, the step runs unwatched.
template <typename Step>
idevice_error_t watched(Channel& channel, std::chrono::milliseconds timeout, Step step) {
  StepWatch shared;
  std::thread watch;
  try {
    watch = std::thread([&] {
      zephlin::MutexLock lock(shared.mutex);
      if (!shared.finished.wait_for(lock.native(), timeout, [&]() ZEPHLIN_REQUIRES(shared.mutex) { return shared.done; }))
        channel.shutdown();
    });
  } catch (...) {
  }
  const idevice_error_t result = step();
  {
    zephlin::MutexLock lock(shared.mutex);
    shared.done = true;
  }
  shared.finished.notify_all();
  if (watch.joinable()) watch.join();
  return result;
}

}  // namespace

int Channel::open(const std::string& udid, int connectionType, uint16_t port, bool ssl,
                  std::chrono::milliseconds timeout, std::unique_ptr<Channel>* channel) {
  if (!channel || udid.empty() || port == 0) return kAMDInvalidArgumentError;
  std::unique_ptr<Channel> made(new Channel());
  const auto lookup = connectionType == 1 ? IDEVICE_LOOKUP_USBMUX : IDEVICE_LOOKUP_NETWORK;
  const auto failed = [](idevice_error_t result) { return result != IDEVICE_E_SUCCESS; };
  idevice_error_t error =
      retryRefused([&] { return idevice_new_with_options(&made->m_device, udid.c_str(), lookup); }, failed);
  if (error != IDEVICE_E_SUCCESS || !made->m_device) {
    made->m_device = nullptr;
    return kAMDNotConnectedError;
  }
  error = retryRefused([&] { return idevice_connect(made->m_device, port, &made->m_connection); }, failed);
  if (error != IDEVICE_E_SUCCESS || !made->m_connection) {
    made->m_connection = nullptr;
    return kAMDMuxError;
  }
  int fd = -1;
  if (idevice_connection_get_fd(made->m_connection, &fd) == IDEVICE_E_SUCCESS) made->m_fd = fd;
  if (ssl && made->enableSsl(timeout) != kAMDSuccess) return kAMDSSLError;
  *channel = std::move(made);
  return kAMDSuccess;
}

Channel::~Channel() {
  if (m_connection) idevice_disconnect(m_connection);
  if (m_device) idevice_free(m_device);
}

int Channel::sendAll(const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    uint32_t chunk = 0;
    const size_t left = length - sent;
    const uint32_t ask = left > 0x100000 ? 0x100000u : static_cast<uint32_t>(left);
    const idevice_error_t error = idevice_connection_send(m_connection, data + sent, ask, &chunk);
    if (error != IDEVICE_E_SUCCESS || chunk == 0) return kAMDWriteError;
    sent += chunk;
  }
  return kAMDSuccess;
}

int Channel::receiveExact(char* data, size_t length, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds idle, bool* idleExpired) {
  if (idleExpired) *idleExpired = false;
  // Until the first byte, the idle bound applies when one is given.
  auto deadline = Clock::now() + (idle.count() > 0 ? idle : timeout);
  size_t got = 0;
  while (got < length) {
    const unsigned int wait = remainingMs(deadline);
    if (wait == 0) {
      if (got == 0 && idle.count() > 0 && idleExpired) *idleExpired = true;
      return kAMDTimeOutError;
    }
    uint32_t chunk = 0;
    const size_t left = length - got;
    const uint32_t ask = left > 0x100000 ? 0x100000u : static_cast<uint32_t>(left);
    // libimobiledevice looks at what SSL already holds before it waits on
    // the socket, so data decrypted ahead is never missed.
    const idevice_error_t error = idevice_connection_receive_timeout(m_connection, data + got, ask, &chunk, wait);
    if (got == 0 && chunk > 0 && idle.count() > 0) deadline = Clock::now() + timeout;
    got += chunk;
    if (error == IDEVICE_E_SUCCESS || chunk > 0) continue;
    if (error == IDEVICE_E_TIMEOUT) continue;  // the deadline decides
    return kAMDReadError;
  }
  return kAMDSuccess;
}

int Channel::sendPlist(plist_t message, int format) {
  if (!message) return kAMDInvalidArgumentError;
  char* content = nullptr;
  uint32_t length = 0;
  if (format == 200)
    plist_to_bin(message, &content, &length);
  else if (format == 100)
    plist_to_xml(message, &content, &length);
  else
    return kAMDInvalidArgumentError;
  if (!content || length == 0) {
    std::free(content);
    return kAMDInvalidArgumentError;
  }
  const uint32_t prefix = htonl(length);
  int result = sendAll(reinterpret_cast<const char*>(&prefix), sizeof(prefix));
  if (result == kAMDSuccess) result = sendAll(content, length);
  std::free(content);
  return result;
}

int Channel::receivePlist(plist_t* message, int* format, std::chrono::milliseconds timeout, uint32_t maxSize,
                          std::chrono::milliseconds idle, bool* idleExpired) {
  if (!message) return kAMDInvalidArgumentError;
  *message = nullptr;
  uint32_t prefix = 0;
  int result = receiveExact(reinterpret_cast<char*>(&prefix), sizeof(prefix), timeout, idle, idleExpired);
  if (result != kAMDSuccess) return result;
  uint32_t length = 0;
  const plistgate::FrameStatus framed = plistgate::frameLength(reinterpret_cast<const unsigned char*>(&prefix), &length);
  if (framed == plistgate::FrameStatus::Empty) return kAMDBadHeaderError;
  if (framed == plistgate::FrameStatus::TooLarge || length > maxSize) {
    // The rest of the stream cannot be trusted any more.
    shutdown();
    return kAMDOverrunError;
  }
  std::vector<char> content(length);
  result = receiveExact(content.data(), length, timeout);
  if (result != kAMDSuccess) return result;
  plistgate::Verdict verdict = plistgate::Verdict::Accepted;
  if (plistgate::decodeFrameBody(content.data(), length, message, format, &verdict) != plistgate::FrameStatus::Complete)
    return refusedAnswerResult(verdict);
  return kAMDSuccess;
}

int Channel::enableSsl(std::chrono::milliseconds timeout) {
  // libimobiledevice 1.3.0 drives the handshake on libusbmuxd's
  // non-blocking socket and sleeps 100 ms each time it would wait; on a
  // blocking socket it waits for the device's bytes themselves (the watch
  // bounds that). Reads after it need the non-blocking socket again: they
  // wait with a timeout of their own.
  const int flags = m_fd >= 0 ? ::fcntl(m_fd, F_GETFL) : -1;
  const bool nonBlocking = flags >= 0 && (flags & O_NONBLOCK) != 0;
  if (nonBlocking) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
  // idevice_connection_enable_ssl (1.3.0, src/idevice.c) first reads the
  // pair record from usbmuxd (userpref_read_pair_record, a connection of
  // its own through libusbmuxd's non-blocking connect) and, without one,
  // returns IDEVICE_E_SSL_ERROR before it touches the connection: the
  // device goes on waiting for the handshake, in silence, so the switch is
  // made again on the same connection (a service's port takes one
  // connection). A handshake that ran and failed returns the same error,
  // but then the device has answered something (bytes still unread, or its
  // close), or the watch has shut the connection down at the bound; either
  // makes the connection readable, and that failure stands.
  const idevice_error_t error = retryRefused(
      [this, timeout] { return watched(*this, timeout, [this] { return idevice_connection_enable_ssl(m_connection); }); },
      [this](idevice_error_t result) { return result != IDEVICE_E_SUCCESS && quiet(); });
  if (nonBlocking) ::fcntl(m_fd, F_SETFL, flags);
  return error == IDEVICE_E_SUCCESS ? kAMDSuccess : kAMDSSLError;
}

bool Channel::quiet() const {
  if (m_fd < 0) return false;
  pollfd watch{m_fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 0;
}

int Channel::disableSsl(std::chrono::milliseconds timeout) {
  const idevice_error_t error =
      watched(*this, timeout, [this] { return idevice_connection_disable_ssl(m_connection); });
  return error == IDEVICE_E_SUCCESS ? kAMDSuccess : kAMDSSLError;
}

void Channel::waitReadable() const {
  if (m_fd < 0) {
    // No socket to sleep on (libimobiledevice gave none): look again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  pollfd watch{m_fd, POLLIN, 0};
  while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
  }
}

void Channel::shutdown() {
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

}  // namespace imd
}  // namespace mobilebridge
