// SPDX-License-Identifier: LGPL-2.1-or-later
// N phones arriving at once: the usbmuxd peer of the tests announces N
// paired phones, each answering every request 20 ms late, to the manager on
// the libimobiledevice backend (the real libimobiledevice and libusbmuxd);
// measured is the time from startIPhoneDetect until every phone has raised
// IPOD_EVENT_CONNECTED, for N = 1, 10 and 100, and its ratio to N = 1.
// Target: 100 phones within 3 times the time of one. The peer serves from a
// child process. The median of a few
// runs per N is reported; a miss makes the program exit non-zero.
//
// Then three paired phones connected and left alone: the context switches
// of every thread but the main one over an idle interval (the library's
// threads and those of the libraries it starts), as wake-ups per second.
// Target: 0.
//
// Usage: phones_at_once [--runs R] [--idle-seconds S]
#include "imobiledevice_backend.h"
#include "peer_process.h"
#include "thread_switches.h"

#include <mobilebridge/backend.h>
#include <zephlin/zephlin.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <fstream>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr double kTargetRatio = 3.0;

class ConnectedCounter : public IPodListener {
 public:
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event == IPOD_EVENT_CONNECTED) m_connected.insert(device);
    m_events[device].push_back(event);
    // A discarded device is destroyed by the library, not by the host.
    if (event == IPOD_EVENT_DISCARDED)
      m_seen.erase(device);
    else
      m_seen.insert(device);
    m_changed.notify_all();
  }
  bool waitFor(size_t count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_connected.size() >= count; });
  }
  size_t connected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected.size();
  }
  std::map<IIPod*, std::vector<int>> events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::set<IIPod*> devices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<IIPod*> m_connected, m_seen;  // m_seen: the devices the host destroys
  std::map<IIPod*, std::vector<int>> m_events;  // every event, by device
};

// One run: seconds until all `phones` are connected, or a negative value.
double runOnce(const std::string& directory, int phones) {
  bench::PeerProcess peer(directory, phones, kLatency);
  if (!peer.running()) return -1;
  mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend());
  Initialize_Corvane();
  IIPodMedium* medium = GetIPodMedium();
  ConnectedCounter counter;
  medium->registerIPodListener(&counter);
  const auto start = Clock::now();
  const bool started = medium->startIPhoneDetect();
  const bool all = started && counter.waitFor(static_cast<size_t>(phones), std::chrono::seconds(120));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!all) {
    std::fprintf(stderr, "%zu of %d phones connected\n", counter.connected(), phones);
    // What each phone heard, to tell why.
    for (const auto& e : counter.events()) {
      std::string line;
      for (int code : e.second) line += std::to_string(code) + " ";
      std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }
  Uninitialize_Corvane();
  for (IIPod* device : counter.devices()) delete device;
  mobilebridge::setBackend(nullptr);
  return all ? seconds : -1;
}

// Three paired phones, connected, then idle for `seconds`: prints the
// wake-ups of every thread but this one, and which threads woke. False when
// the phones did not connect or a thread woke.
bool idlePhones(const std::string& directory, double seconds) {
  constexpr int kPhones = 3;
  bench::PeerProcess peer(directory, kPhones, kLatency);
  if (!peer.running()) return false;
  mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend());
  Initialize_Corvane();
  IIPodMedium* medium = GetIPodMedium();
  ConnectedCounter counter;
  medium->registerIPodListener(&counter);
  const bool all = medium->startIPhoneDetect() && counter.waitFor(kPhones, std::chrono::seconds(60));
  long wakes = -1;
  double wall = 0;
  if (all) {
    // The arrivals' workers end once their phones have nothing left to do.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = bench::otherThreadSwitchesById();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto after = bench::otherThreadSwitchesById();
    wakes = 0;
    std::printf("%d paired phones idle for %.1f s, %zu threads besides the main one\n", kPhones, wall, after.size());
    for (const auto& thread : after) {
      const auto was = before.find(thread.first);
      const long woke = thread.second.switches - (was == before.end() ? 0 : was->second.switches);
      wakes += woke;
      if (woke > 0) {
        // What it waits in now (the syscall file: its number and arguments).
        std::ifstream syscall("/proc/self/task/" + std::to_string(thread.first) + "/syscall");
        std::string now;
        std::getline(syscall, now);
        std::printf("  thread %ld (%s) woke %ld times, now in syscall %s\n", thread.first, thread.second.name.c_str(),
                    woke, now.c_str());
      }
    }
    std::printf("  library threads woke %ld times = %.2f wake-ups per second, %s (target 0)\n", wakes, wakes / wall,
                wakes == 0 ? "ok" : "MISS");
  } else {
    std::printf("%d paired phones idle: failed: %zu connected\n", kPhones, counter.connected());
  }
  Uninitialize_Corvane();
  for (IIPod* device : counter.devices()) delete device;
  mobilebridge::setBackend(nullptr);
  return wakes == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  double idleSeconds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::max(0.1, std::atof(argv[i + 1]));
  }

  // A private usbmuxd socket and pair-record store, set while the process
  // has one thread, before libusbmuxd reads them.
  const std::string directory = bench::makePeerDirectory("zphones");
  if (directory.empty()) return 1;

  std::printf("phones  time to all CONNECTED  ratio to 1 phone  target\n");
  double one = 0;
  bool missed = false;
  for (int phones : {1, 10, 100}) {
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
      const double seconds = runOnce(directory, phones);
      if (seconds < 0) {
        std::printf("%6d  failed: not every phone connected\n", phones);
        bench::removePeerDirectory(directory);
        return 1;
      }
      samples.push_back(seconds);
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    if (phones == 1) one = median;
    const double ratio = one > 0 ? median / one : 0;
    const bool miss = phones == 100 && ratio > kTargetRatio;
    missed = missed || miss;
    std::printf("%6d  %19.0f ms  %15.2fx  %s\n", phones, median * 1000.0, ratio,
                phones == 100 ? (miss ? "<= 3x MISS" : "<= 3x ok") : "-");
    std::fflush(stdout);
  }
  std::printf("\n");
  if (!idlePhones(directory, idleSeconds)) missed = true;
  bench::removePeerDirectory(directory);
  return missed ? 1 : 0;
}
