// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Where libusbmuxd (2.0.2) looks for usbmuxd, read exactly as it reads it:
// USBMUXD_SOCKET_ADDRESS holds "UNIX:<path>" for a Unix socket, or
// "<host>:<port>" ("[<v6 address>]:<port>") for TCP; when it is unset, or
// holds neither form in a usable way, the default socket /var/run/usbmuxd.

#include <mobilebridge/export.h>

#include <cstdint>
#include <string>

namespace mobilebridge {

struct MOBILEBRIDGE_EXPORT UsbmuxdAddress {
  bool tcp = false;          // false: a Unix socket at `path`
  std::string path;          // the socket's path (Unix)
  std::string host;          // host name or address (TCP), without brackets
  uint16_t port = 0;         // TCP port
  bool fromEnvironment = false;  // false: the default socket

  // "/var/run/usbmuxd", "host:port" or "[v6]:port": for messages.
  std::string text() const;
};

// Reads USBMUXD_SOCKET_ADDRESS now.
MOBILEBRIDGE_EXPORT UsbmuxdAddress usbmuxdAddress();

}  // namespace mobilebridge
