// SPDX-License-Identifier: LGPL-2.1-or-later
// A host's start-up: the library loaded, then Initialize_Corvane,
// startIPodDetect and startIPhoneDetect until the last returns. Prints the
// resident memory after loading (before the first call), the time of the
// three calls and the resident memory when ready, as "rss_loaded_kb=...
// ready_us=... rss_ready_kb=...", then the time Uninitialize_Corvane takes
// with nothing in flight as "stop_us=...", and the time of the three calls
// made again right after it as "restart_us=...". Run by startup_cost.
#include "resident_memory.h"

#include <zephlin/zephlin.h>

#include <chrono>
#include <cstdio>

namespace {

double microsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Initialize_Corvane, startIPodDetect and startIPhoneDetect.
bool startAll(bool* disk, bool* mobile) {
  Initialize_Corvane();
  IIPodMedium* medium = GetIPodMedium();
  *disk = medium && medium->startIPodDetect();
  *mobile = medium && medium->startIPhoneDetect();
  return *disk && *mobile;
}

}  // namespace

int main() {
  const long loaded = bench::residentKilobytes();
  bool disk = false, mobile = false;
  const auto start = std::chrono::steady_clock::now();
  startAll(&disk, &mobile);
  const double micros = microsSince(start);
  std::printf("rss_loaded_kb=%ld ready_us=%.1f rss_ready_kb=%ld disk=%d mobile=%d", loaded, micros,
              bench::residentKilobytes(), disk, mobile);
  std::fflush(stdout);
  const auto stopping = std::chrono::steady_clock::now();
  Uninitialize_Corvane();
  std::printf(" stop_us=%.1f", microsSince(stopping));
  const auto restarting = std::chrono::steady_clock::now();
  startAll(&disk, &mobile);
  std::printf(" restart_us=%.1f\n", microsSince(restarting));
  Uninitialize_Corvane();
  return 0;
}
