// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What watch, list and info share: the host, the demo scene when asked for,
// starting the detections with clear messages, and tearing down in the
// order the library needs.
#include "demo_scene.h"
#include "host.h"
#include "options.h"
#include "system_checks.h"

#include <atomic>

namespace ztool {

// How long usbmuxd may take to answer the tool's device-list request; a
// working one answers in milliseconds.
constexpr int kUsbmuxdProbeMs = 1000;

// Set by SIGINT and SIGTERM.
extern std::atomic<bool> g_stopRequested;
void installStopSignals();
// Once the command is done nothing is left to stop cleanly: the signals end
// the process again.
void restoreDefaultSignals();
// True once a stop signal came or standard output failed.
bool stopRequested();

// Whether --disk / --mobile ask for devices of this kind (recovery and
// DFU-mode devices count as mobile).
inline bool shown(const Options& options, DeviceKind kind) {
  return kind == DeviceKind::Disk ? options.disk : options.mobile;
}

class Session {
 public:
  explicit Session(const Options& options) : m_options(options) {}
  ~Session() { finish(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host() { return m_host; }
  DemoScene& demo() { return m_demo; }
  bool isDemo() const { return m_options.demo; }

  // Installs the demo scene (with --demo) and creates the manager. False,
  // with the reason printed, when that fails.
  bool open();
  // Starts the volume scanner; false, with a message, when it cannot run.
  bool startDiskDetection();
  // Starts mobile-device detection, first saying so (a note) when usbmuxd
  // is not running. False when detection could not start at all, or was not
  // started because what listens on usbmuxd's socket does not answer.
  bool startMobileDetection();
  // Whether usbmuxd answered when mobile detection started (always true in
  // the demo; false until then).
  bool usbmuxdAvailable() const { return m_usbmuxd; }
  // usbmuxd asked once for its device list, at the first call; later calls
  // give that answer and its message. The mobile detection uses the same.
  Usbmuxd probeUsbmuxdOnce(Advice* problem = nullptr);

  // Uninitialize_Corvane, the devices destroyed, the real platform back.
  void finish();

 private:
  Options m_options;
  Host m_host;
  DemoScene m_demo;
  bool m_opened = false;
  bool m_usbmuxd = false;
  bool m_probed = false;
  Usbmuxd m_probe = Usbmuxd::Absent;
  Advice m_probeProblem;
};

}  // namespace ztool
