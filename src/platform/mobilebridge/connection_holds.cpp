// SPDX-License-Identifier: LGPL-2.1-or-later
// The holds on each device's lockdown connection and session, per calling
// thread.
#include "connection_holds.h"

#include <mobilebridge/result_codes.h>
#include <zephlin/annotated_mutex.h>

#include <map>
#include <thread>

namespace mobilebridge {

namespace {

struct Holds {
  zephlin::Mutex decide;  // serialises the calls on this device while they decide
  std::map<std::thread::id, int> connections ZEPHLIN_GUARDED_BY(decide);
  std::map<std::thread::id, int> sessions ZEPHLIN_GUARDED_BY(decide);
  int connectionTotal ZEPHLIN_GUARDED_BY(decide) = 0;
  int sessionTotal ZEPHLIN_GUARDED_BY(decide) = 0;
  // The backend gave this handle out: it announced the device, or connected it.
  bool known ZEPHLIN_GUARDED_BY(decide) = false;
};

zephlin::Mutex g_mutex;  // guards the table, never held across a backend call
std::map<am_device*, std::shared_ptr<Holds>> g_holds ZEPHLIN_GUARDED_BY(g_mutex);

std::shared_ptr<Holds> holdsOf(am_device* device) {
  zephlin::MutexLock lock(g_mutex);
  std::shared_ptr<Holds>& holds = g_holds[device];
  if (!holds) holds = std::make_shared<Holds>();
  return holds;
}

// Takes one hold of `caller` away; false when it had none.
bool dropOne(std::map<std::thread::id, int>& table, std::thread::id caller) {
  const auto it = table.find(caller);
  if (it == table.end()) return false;
  if (--it->second == 0) table.erase(it);
  return true;
}

// Takes one hold of the calling thread in `table`, of which `total` counts
// every thread's: the first hold on the device is the backend's `take`, any
// further one is answered here as the operation `name`.
int takeOne(Backend& backend, am_device* device, std::map<std::thread::id, int>& table, int& total,
            int (Backend::*take)(am_device*), const char* name) {
  const int result = total == 0 ? (backend.*take)(device) : backend.answeredFromHolds(name, device, 0);
  if (result != 0) return result;
  ++table[std::this_thread::get_id()];
  ++total;
  return 0;
}

}  // namespace

int holdConnection(Backend& backend, am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  const int result =
      takeOne(backend, device, holds->connections, holds->connectionTotal, &Backend::connect, "AMDeviceConnect");
  if (result == 0) holds->known = true;
  return result;
}

int releaseConnection(Backend& backend, am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  const std::thread::id caller = std::this_thread::get_id();
  if (!dropOne(holds->connections, caller)) return backend.answeredFromHolds("AMDeviceDisconnect", device, 0);
  --holds->connectionTotal;
  // A caller's session ends with its last connection hold.
  if (!holds->connections.count(caller)) {
    const auto it = holds->sessions.find(caller);
    if (it != holds->sessions.end()) {
      holds->sessionTotal -= it->second;
      holds->sessions.erase(it);
    }
  }
  if (holds->connectionTotal == 0) {
    // The backend's disconnect also ends its session.
    holds->sessions.clear();
    holds->sessionTotal = 0;
    return backend.disconnect(device);
  }
  return backend.answeredFromHolds("AMDeviceDisconnect", device, 0);
}

int holdSession(Backend& backend, am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  if (holds->known && holds->connectionTotal == 0) return kAMDNotConnectedError;
  return takeOne(backend, device, holds->sessions, holds->sessionTotal, &Backend::startSession,
                 "AMDeviceStartSession");
}

int releaseSession(Backend& backend, am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  if (!dropOne(holds->sessions, std::this_thread::get_id()))
    return backend.answeredFromHolds("AMDeviceStopSession", device, 0);
  if (--holds->sessionTotal == 0) return backend.stopSession(device);
  return backend.answeredFromHolds("AMDeviceStopSession", device, 0);
}

int checkConnected(am_device* device, bool needsSession) {
  std::shared_ptr<Holds> holds;
  {
    zephlin::MutexLock lock(g_mutex);
    const auto it = g_holds.find(device);
    if (it == g_holds.end()) return 0;
    holds = it->second;
  }
  zephlin::MutexLock lock(holds->decide);
  if (holds->connectionTotal == 0) return holds->known ? kAMDNotConnectedError : 0;
  return needsSession && holds->sessionTotal == 0 ? kAMDSessionInactiveError : 0;
}

void deviceArrived(am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  holds->known = true;
}

void deviceLeft(Backend& backend, am_device* device) {
  const auto holds = holdsOf(device);
  zephlin::MutexLock lock(holds->decide);
  holds->known = true;
  const bool held = holds->connectionTotal > 0;
  holds->connections.clear();
  holds->sessions.clear();
  holds->connectionTotal = 0;
  holds->sessionTotal = 0;
  if (held) backend.disconnect(device);
}

void forgetHolds() {
  zephlin::MutexLock lock(g_mutex);
  g_holds.clear();
}

}  // namespace mobilebridge
