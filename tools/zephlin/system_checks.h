// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the tool checks of the system around the library, to say clearly
// what is wrong and how to fix it.
#include "advice.h"

#include <QString>


namespace ztool {

// What answers on usbmuxd's socket ($USBMUXD_SOCKET_ADDRESS, given as
// "UNIX:/path" or "host:port", else /var/run/usbmuxd).
enum class Usbmuxd {
  Answers,       // a usbmuxd: it answered a device-list request in time
  Absent,        // nothing listens there
  Unresponsive,  // something accepts connections but gave no usbmuxd answer in time
};

// Asks usbmuxd for its device list and waits at most `timeoutMs` for the
// answer's frame (the answer itself is not parsed: its header and the start
// of a property list are enough to tell a usbmuxd). `where` receives the
// address tried; unless it answers, `problem` says what is wrong and how to
// fix it. The library's own calls to a peer that never answers block for
// libusbmuxd's ten-second timeout; this check lets the tool not make them.
Usbmuxd probeUsbmuxd(int timeoutMs, QString& where, Advice& problem);

// Whether the volume at `mountPoint` is mounted read-only (statvfs;
// readOnlyAdvice says what to do).
bool mountedReadOnly(const QString& mountPoint);

}  // namespace ztool
