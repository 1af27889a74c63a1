// SPDX-License-Identifier: LGPL-2.1-or-later
#include "session.h"

#include "output.h"
#include "system_checks.h"

#include <mobilebridge/demo_platform.h>

#include <csignal>
#include <ctime>

namespace ztool {

std::atomic<bool> g_stopRequested{false};

namespace {

// A second stop signal within this long of the first is the same request
// delivered twice: `timeout` and job-control shells signal the command and
// then its whole process group, so one stop often arrives as two.
constexpr long kRepeatWindowNs = 500L * 1000 * 1000;

std::atomic<long long> g_firstStopNs{0};

long long monotonicNs() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The first signal asks for a clean stop; a later one ends the process at
// once, should the stop itself hang. Only async-signal-safe calls here.
void onStopSignal(int signal) {
  const long long now = monotonicNs();
  long long first = 0;
  if (g_firstStopNs.compare_exchange_strong(first, now)) {
    g_stopRequested.store(true);
    return;
  }
  if (now - first < kRepeatWindowNs) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

}  // namespace

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void restoreDefaultSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

// A reader that went away also ends the command: nothing more can be said.
bool stopRequested() { return g_stopRequested.load() || outputFailed(); }

bool Session::open() {
  if (m_options.demo) {
    QString error;
    if (!m_demo.install(error)) {
      printError(error);
      return false;
    }
  }
  if (!m_host.initialize()) {
    printError("the device manager could not be created");
    return false;
  }
  m_opened = true;
  return true;
}

bool Session::startDiskDetection() {
  if (m_host.medium() && m_host.medium()->startIPodDetect()) return true;
  printError("the volume scanner could not start, so disk-mode iPods will not be seen");
  return false;
}

bool Session::startMobileDetection() {
  m_usbmuxd = m_options.demo;
  if (!m_options.demo) {
    Advice problem;
    const Usbmuxd usbmuxd = probeUsbmuxdOnce(&problem);
    m_usbmuxd = usbmuxd == Usbmuxd::Answers;
    // A note while detection goes on without usbmuxd: disk-mode iPods need
    // none, and recovery and DFU-mode devices are reached without it. An
    // error where nothing is left to watch.
    if (!m_usbmuxd) {
      if (usbmuxd == Usbmuxd::Unresponsive && !m_options.disk)
        printError(problem);
      else
        printNote(problem);
    }
    // The library's first request to a peer that accepts and never answers
    // blocks for libusbmuxd's timeout; such a peer is not asked at all.
    // Without any usbmuxd, recovery and DFU-mode devices are still watched.
    if (usbmuxd == Usbmuxd::Unresponsive) return false;
  }
  if (m_host.medium() && m_host.medium()->startIPhoneDetect()) return true;
  if (m_usbmuxd) printError("mobile-device detection could not start; run with -v to see why");
  return false;
}

Usbmuxd Session::probeUsbmuxdOnce(Advice* problem) {
  if (!m_probed) {
    QString where;
    m_probe = probeUsbmuxd(kUsbmuxdProbeMs, where, m_probeProblem);
    m_probed = true;
  }
  if (problem) *problem = m_probeProblem;
  return m_probe;
}

void Session::finish() {
  if (!m_opened) {
    m_demo.uninstall();
    return;
  }
  m_opened = false;
  m_host.shutdown();
  m_demo.uninstall();
  // The bridge's real backend keeps libusbmuxd's and libirecovery's event
  // threads running for as long as it lives, which is to the end of the
  // process; libirecovery destroys the mutex of its thread in its own
  // destructor while that thread may still run. Releasing the backend now
  // stops both threads while their libraries are still whole.
  if (!m_options.demo) mobilebridge::releaseBackend();
}

}  // namespace ztool
