// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// One connection to a port of a device, made through usbmuxd, with the
// framing of the property-list services: a 32-bit big-endian length, then an
// XML or binary property list. Every wait is bounded by a deadline.
//
// Written here rather than on property_list_service: its receive parses the
// device's bytes with libplist itself (they must pass plistgate first) and
// waits a fixed 30 s; the connection under it is libimobiledevice's own
// (idevice_connect, idevice_connection_enable_ssl, _disable_ssl, _send,
// _receive_timeout), the calls service_client makes, kept so that shutdown()
// can wake a reader.

#include <libimobiledevice/libimobiledevice.h>
#include <plist/plist.h>
#include <plistgate/plist_gate.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mobilebridge {
namespace imd {

// Largest property-list message accepted from a device: the gate's cap for
// the device channel.
const uint32_t kMaxPlistMessage = static_cast<uint32_t>(plistgate::maxBytes(plistgate::Source::DeviceChannel));

class Channel {
 public:
  // Connects to `port` of the device `udid` (connection type 1 USB, 2
  // network) and enables SSL when `ssl` is set, its handshake bounded by
  // `timeout` (see enableSsl); a failed switch is kAMDSSLError. 0 on
  // success.
  static int open(const std::string& udid, int connectionType, uint16_t port, bool ssl,
                  std::chrono::milliseconds timeout, std::unique_ptr<Channel>* channel);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int sendAll(const char* data, size_t length);
  // Reads exactly `length` bytes before `timeout` ends. With an `idle`
  // bound, the first byte must come within it (else kAMDTimeOutError with
  // *idleExpired set and nothing consumed), and `timeout` counts from then.
  int receiveExact(char* data, size_t length, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds idle = std::chrono::milliseconds(0), bool* idleExpired = nullptr);

  // Sends one framed property list: format 100 XML, 200 binary.
  int sendPlist(plist_t message, int format);
  // Receives one framed property list within `timeout`; the caller owns
  // *message. *format is 200 for a binary list, 100 for XML. The prefix and
  // the body are decoded by plistgate's framing (plistgate/plist_frame.h),
  // so every message passes the gate; a message it does not let through
  // gives refusedAnswerResult() of its verdict (refused_answer.h).
  // `idle` and `idleExpired` as for receiveExact, for the first byte.
  int receivePlist(plist_t* message, int* format, std::chrono::milliseconds timeout,
                   uint32_t maxSize = kMaxPlistMessage, std::chrono::milliseconds idle = std::chrono::milliseconds(0),
                   bool* idleExpired = nullptr);

  // Switch the connection to SSL and back (the pair record comes from
  // usbmuxd, read by libimobiledevice). The handshake waits on the socket
  // with no timeout of its own, so a device silent for longer than `timeout`
  // gets its connection shut down (kAMDSSLError). 0 on success.
  // A switch that failed before its handshake began (libimobiledevice
  // could not read the pair record from usbmuxd, which in a burst refuses
  // the connection, and the device, still waiting, has sent nothing) is
  // made again on the same connection, paced as retryRefused paces
  // refusals; a handshake that was answered wrongly or cut at the bound
  // is not.
  int enableSsl(std::chrono::milliseconds timeout);
  int disableSsl(std::chrono::milliseconds timeout);

  // Sleeps until bytes arrive on the connection's socket, the device closes
  // it or shutdown() is called; no wake-up before. Bytes SSL already holds
  // are not seen here: receive first (receivePlist reads them). Any thread,
  // with or without the lock that guards reads.
  void waitReadable() const;

  // Wakes any thread blocked on the connection and makes later reads and
  // writes fail. Safe to call from any thread while the channel lives.
  void shutdown();

 private:
  Channel() = default;
  // True when nothing can be read from the connection and it has not been
  // closed or shut down: the device has sent nothing.
  bool quiet() const;
  idevice_t m_device = nullptr;
  idevice_connection_t m_connection = nullptr;
  int m_fd = -1;
};

}  // namespace imd
}  // namespace mobilebridge
