// SPDX-License-Identifier: LGPL-2.1-or-later
// The libirecovery stand-in.
#include "recovery_peer.h"

#include <mobilebridge/result_codes.h>

namespace testpeer {

// Keeps a table of plugged-in devices and tells one listener about arrivals and removals. start()
// stores the listener and copies the table under the lock, then reports the copied devices as
// added; plug() and unplug() change the table first and then go through emit(). The listener runs
// with the lock released, so it may call back into this object. A nonzero start result returns
// early and leaves the listener as it was.
int RecoveryPeer::start(Listener listener) {
  std::map<uint64_t, int> present;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_startResult != 0) return m_startResult;
    m_listener = std::move(listener);
    present = m_plugged;
  }
  for (const auto& device : present) emit(Change::Added, device.second, device.first);
  return 0;
}

void RecoveryPeer::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listener = nullptr;
}

int RecoveryPeer::setAutoBoot(uint64_t ecid, bool enabled) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_plugged.count(ecid)) return kAMDNotConnectedError;  // irecv_open finds no device
  m_calls.push_back("auto-boot " + std::to_string(ecid) + (enabled ? " on" : " off"));
  return 0;
}

int RecoveryPeer::reboot(uint64_t ecid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_plugged.count(ecid)) return kAMDNotConnectedError;
  m_calls.push_back("reboot " + std::to_string(ecid));
  return 0;
}

void RecoveryPeer::plug(uint64_t ecid, int mode) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged[ecid] = mode;
  }
  emit(Change::Added, mode, ecid);
}

void RecoveryPeer::unplug(uint64_t ecid) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An ECID that is not plugged in gives no removal, so a second unplug of it is silent.
    if (!m_plugged.erase(ecid)) return;
  }
  emit(Change::Removed, 0, ecid);
}

void RecoveryPeer::setStartResult(int result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startResult = result;
}

std::vector<std::string> RecoveryPeer::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

void RecoveryPeer::emit(Change change, int mode, uint64_t ecid) {
  Listener listener;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy stays callable when stop() clears the member meanwhile.
    listener = m_listener;
  }
  if (listener) listener(change, mode, ecid);
}

}  // namespace testpeer
