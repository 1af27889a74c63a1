// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A scope holding a device's lockdown connection and, when started, its
// session: made, used, and given back when the scope ends, on every path.
// The holds are the calling thread's own (see AMDeviceConnect in
// mobilebridge/bridge.h), so a scope is used on the thread that made it.
// Not exported.

#include <zephlin/mobile_types.h>

class LockdownSession {
 public:
  // Connects to the device (AMDeviceConnect).
  explicit LockdownSession(am_device* device);
  // Stops the session if it runs (AMDeviceStopSession), then disconnects
  // (AMDeviceDisconnect) if connected.
  ~LockdownSession();
  LockdownSession(const LockdownSession&) = delete;
  LockdownSession& operator=(const LockdownSession&) = delete;

  bool connected() const { return m_connectResult == 0; }
  // The result of AMDeviceConnect.
  int connectResult() const { return m_connectResult; }
  // Starts the session (AMDeviceStartSession) on a connected device; true
  // when it runs.
  bool startSession();
  // Stops the session now rather than at the end of the scope.
  void stopSession();
  // The session is not stopped on its own: it ends with the connection.
  void endSessionWithConnection() { m_inSession = false; }

 private:
  am_device* const m_device;
  const int m_connectResult;
  bool m_inSession = false;
};
