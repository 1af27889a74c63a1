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
#include "test_peer.h"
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
  std::set<IIPod*> m_connected, m_seen;
  std::map<IIPod*, std::vector<int>> m_events;  // every event, by device
};

std::string udidOf(int index) {
  char text[64];
  std::snprintf(text, sizeof text, "00008030-%016x", 0x1a2b0000 + index);
  return text;
}

// The peer runs in a process of its own, as usbmuxd and the phones do: this
// process then holds only the host's side of each connection (libusbmuxd
// and libimobiledevice wait with select(), which takes descriptors below
// 1024 only). It serves until its input pipe closes.
pid_t startPeer(const std::string& directory, int phones, int* stopFd) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    testpeer::Peer peer(directory);
    for (int i = 0; i < phones; ++i) {
      testpeer::Device device = testpeer::phone("12.4");
      device.udid = udidOf(i);
      device.muxId = static_cast<uint32_t>(i + 1);
      device.pairError.clear();
      device.latency = kLatency;
      plist_dict_set_item(device.defaultDomain, "UniqueDeviceID", plist_new_string(device.udid.c_str()));
      peer.setPairRecord(device.udid, "BENCH-HOST");
      peer.attach(std::move(device));
    }
    const char byte = peer.start() ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    char ignored;
    while (::read(stop[0], &ignored, 1) > 0) {
    }
    peer.stop();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1 && byte == 1;
  ::close(ready[0]);
  *stopFd = stop[1];
  if (!started) {
    ::close(stop[1]);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// One run: seconds until all `phones` are connected, or a negative value.
double runOnce(const std::string& directory, int phones) {
  int stopFd = -1;
  const pid_t peer = startPeer(directory, phones, &stopFd);
  if (peer < 0) return -1;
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
  ::close(stopFd);
  ::waitpid(peer, nullptr, 0);
  return all ? seconds : -1;
}

// Three paired phones, connected, then idle for `seconds`: prints the
// wake-ups of every thread but this one, and which threads woke. False when
// the phones did not connect or a thread woke.
bool idlePhones(const std::string& directory, double seconds) {
  constexpr int kPhones = 3;
  int stopFd = -1;
  const pid_t peer = startPeer(directory, kPhones, &stopFd);
  if (peer < 0) return false;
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
  ::close(stopFd);
  ::waitpid(peer, nullptr, 0);
  return wakes == 0;
}

void removeAll(const std::string& directory) {
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ::unlink((directory + "/" + entry->d_name).c_str());
    ::closedir(dir);
  }
  ::rmdir(directory.c_str());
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
  char pattern[] = "/tmp/zphones.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string directory = pattern;
  ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + directory + "/usbmuxd.sock").c_str(), 1);
  ::setenv("HOME", directory.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", directory.c_str(), 1);

  std::printf("phones  time to all CONNECTED  ratio to 1 phone  target\n");
  double one = 0;
  bool missed = false;
  for (int phones : {1, 10, 100}) {
    std::vector<double> samples;
    for (int r = 0; r < runs; ++r) {
      const double seconds = runOnce(directory, phones);
      if (seconds < 0) {
        std::printf("%6d  failed: not every phone connected\n", phones);
        removeAll(directory);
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
  removeAll(directory);
  return missed ? 1 : 0;
}
