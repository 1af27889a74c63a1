// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The private directory of this test process: the stand-in usbmuxd's socket
// and its pair records live there, and libusbmuxd is pointed at it (through
// USBMUXD_SOCKET_ADDRESS) before any test runs, so nothing reaches the
// system's usbmuxd or /var/lib/lockdown.

#include <string>

namespace testpeer {

const std::string& peerDirectory();
// Removes the pair records a test left behind.
void clearPairRecords();

}  // namespace testpeer
