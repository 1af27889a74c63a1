// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The scripted scene of simulated devices that `zephlin watch --demo` and
// the C interface's demo (libzephlin-demo.so) play, in place of the real
// platform and reached through the same library paths as real devices: an
// iPhone that pairs and opens, a passcode-locked iPhone, an iPod classic
// volume with its description files, and a device in DFU mode; then all
// leave. A host plays each move, then waits until what it holds of the
// devices meets the move's goal.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace demo {

class Scene {
 public:
  static const char* const kPhoneUdid;
  static const char* const kLockedUdid;
  static const uint64_t kDfuEcid;
  static const int kDeviceCount = 4;

  // When a move has come through, in the host's terms: a device's arrival
  // is settled once it came to an end (added, refused, or waiting in a
  // mode); a device is held until its last event (or its discarding).
  struct Goal {
    enum Kind { SettledAtLeast, HeldAtMost } kind;
    size_t count;
  };
  struct Move {
    QString what;
    std::function<void()> act;
    Goal goal;
  };

  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Writes the iPod's volume and installs the simulated backend and the
  // scene's volume source; call before the detections start. False, with
  // the reason, when the volume cannot be written.
  bool install(QString& error);
  // Puts the real platform back; call once the device objects are
  // destroyed, since they use the backend until then.
  void uninstall();

  std::vector<Move> arrivals();
  std::vector<Move> departures();

  // Where the scene's iPod volume is mounted.
  QString ipodVolume() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace demo
