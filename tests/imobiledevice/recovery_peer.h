// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A stand-in for libirecovery 1.0.0 as the backend's recovery source: tests
// plug devices in and out by ECID and mode. As libirecovery 1.0.0 does, an
// arrival carries the mode's USB product id and a removal carries mode 0;
// starting reports the devices already plugged in; boot settings and
// reboots reach only a plugged-in device.

#include "imobiledevice_backend.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testpeer {

class RecoveryPeer : public mobilebridge::RecoverySource {
 public:
  int start(Listener listener) override;
  void stop() override;
  int setAutoBoot(uint64_t ecid, bool enabled) override;
  int reboot(uint64_t ecid) override;

  // Plugs in a device in `mode` (e.g. 0x1227 DFU, 0x1280 recovery).
  void plug(uint64_t ecid, int mode);
  // Unplugs it: a removal with mode 0.
  void unplug(uint64_t ecid);

  // What start() answers (0: started).
  void setStartResult(int result);
  // "auto-boot <ecid> on|off" and "reboot <ecid>", in order.
  std::vector<std::string> calls() const;

 private:
  void emit(Change change, int mode, uint64_t ecid);

  mutable std::mutex m_mutex;
  Listener m_listener;
  std::map<uint64_t, int> m_plugged;  // ECID: mode
  int m_startResult = 0;
  std::vector<std::string> m_calls;
};

}  // namespace testpeer
