// SPDX-License-Identifier: LGPL-2.1-or-later
// The lockdown connection-and-session scope.
#include "mobile/lockdown_session.h"

#include <mobilebridge/bridge.h>

LockdownSession::LockdownSession(am_device* device) : m_device(device), m_connectResult(AMDeviceConnect(device)) {}

LockdownSession::~LockdownSession() {
  stopSession();
  if (connected()) AMDeviceDisconnect(m_device);
}

bool LockdownSession::startSession() {
  if (!connected()) return false;
  m_inSession = AMDeviceStartSession(m_device) == 0;
  return m_inSession;
}

void LockdownSession::stopSession() {
  if (!m_inSession) return;
  m_inSession = false;
  AMDeviceStopSession(m_device);
}
