// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The scripted scene of `--demo`: simulated devices in place of the real
// platform, reached through the same library paths as real ones. An iPhone
// that pairs and opens, a passcode-locked iPhone, an iPod classic volume
// with its description files, and a device in DFU mode; then all leave.
#include "host.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct am_device;
struct am_recovery_device;

namespace mobilebridge {
class SimulatedBackend;
}

namespace ztool {

class DemoVolumes;

class DemoScene {
 public:
  static const char* const kPhoneUdid;
  static const char* const kLockedUdid;
  static const uint64_t kDfuEcid;
  static const int kDeviceCount = 4;

  // One move of the scene, and when the host has seen it through.
  struct Step {
    QString what;
    std::function<void()> act;
    std::function<bool(const std::vector<HostDevice>&)> done;
  };

  DemoScene();
  ~DemoScene();
  DemoScene(const DemoScene&) = delete;
  DemoScene& operator=(const DemoScene&) = delete;

  // Writes the iPod's volume and installs the simulated backend and the
  // demo volume source; call before the detections start. False, with the
  // reason, when the volume cannot be written.
  bool install(QString& error);
  // Puts the real platform back; call after Host::shutdown, since the
  // device objects use the backend until they are destroyed.
  void uninstall();

  std::vector<Step> arrivals();
  std::vector<Step> departures();

  // Where the demo iPod's volume is mounted.
  QString ipodVolume() const;

  // Plays steps: each one, then a wait until the host has seen it through,
  // then `pause`. False when a step did not come through in time or `stop`
  // was set.
  static bool play(Host& host, const std::vector<Step>& steps, std::chrono::milliseconds pause,
                   const std::function<bool()>& stop = nullptr);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace ztool
