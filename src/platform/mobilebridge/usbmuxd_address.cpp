// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbmuxd address, parsed as libusbmuxd 2.0.2 parses it.
#include "mobilebridge/usbmuxd_address.h"

#include <cstdlib>
#include <cstring>

namespace mobilebridge {

namespace {

constexpr const char* kDefaultSocket = "/var/run/usbmuxd";

}  // namespace

std::string UsbmuxdAddress::text() const {
  if (!tcp) return path;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

UsbmuxdAddress usbmuxdAddress() {
  UsbmuxdAddress address;
  address.path = kDefaultSocket;
  const char* configured = std::getenv("USBMUXD_SOCKET_ADDRESS");
  if (!configured) return address;
  const std::string value = configured;
  if (value.compare(0, 5, "UNIX:") == 0) {
    // "UNIX:" without a path falls back to the default socket.
    if (value.size() > 5) {
      address.path = value.substr(5);
      address.fromEnvironment = true;
    }
    return address;
  }
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) return address;
  // The port: all digits up to the end, 1 to 65535 (strtol as libusbmuxd).
  const char* portText = value.c_str() + colon + 1;
  char* end = nullptr;
  const long port = std::strtol(portText, &end, 10);
  if (!end || *end != '\0' || port <= 0 || port >= 65536) return address;
  std::string host;
  if (value[0] == '[') {
    host = value.substr(1, colon - 1);
    const size_t bracket = host.rfind(']');
    if (bracket != std::string::npos) host.erase(bracket);
  } else {
    host = value.substr(0, colon);
  }
  if (host.empty()) return address;
  address.tcp = true;
  address.host = host;
  address.port = static_cast<uint16_t>(port);
  address.path.clear();
  address.fromEnvironment = true;
  return address;
}

}  // namespace mobilebridge
