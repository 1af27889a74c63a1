// SPDX-License-Identifier: LGPL-2.1-or-later
// A phone described by a whole process beside libimobiledevice's own tool:
// `zephlin info --udid ID` and `ideviceinfo -u ID` (libimobiledevice-utils)
// run alternately against the tests' usbmuxd peer (one paired phone, from a
// process of its own), each from spawn to exit with its output discarded;
// the medians and their ratio are reported. Target: <= 1.1x.
//
// Usage: info_cost [--runs N] [--serve]
#include "peer_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double kTargetRatio = 1.1;

// Seconds from spawn to exit of `argv`, or a negative value when it fails.
double runOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  // With --serve, only the peer runs, until the input ends, for a look at
  // either command by hand (the address is printed).
  const bool serve = argc > 1 && std::strcmp(argv[argc - 1], "--serve") == 0;
  const std::string directory = bench::makePeerDirectory("zinfo");
  if (directory.empty()) return 1;
  int status = 1;
  {
    bench::PeerProcess peer(directory, 1, std::chrono::milliseconds(0));
    if (!peer.running()) {
      std::fprintf(stderr, "the peer did not start\n");
      bench::removePeerDirectory(directory);
      return 1;
    }
    const std::string udid = bench::peerPhoneUdid(0);
    if (serve) {
      std::printf("USBMUXD_SOCKET_ADDRESS=%s HOME=%s udid %s\n", std::getenv("USBMUXD_SOCKET_ADDRESS"),
                  directory.c_str(), udid.c_str());
      std::fflush(stdout);
      char ignored;
      while (::read(STDIN_FILENO, &ignored, 1) > 0) {
      }
      status = 0;
      runs = 0;
    }
    const std::vector<std::string> commands[2] = {{ZEPHLIN_TOOL, "info", "--udid", udid},
                                                  {"ideviceinfo", "-u", udid}};
    std::vector<double> samples[2];
    for (int r = 0; r < runs && status != 2; ++r)
      for (int c = 0; c < 2; ++c) {
        const double seconds = runOnce(commands[c]);
        if (seconds < 0) {
          std::fprintf(stderr, "%s failed\n", commands[c][0].c_str());
          status = 2;
          break;
        }
        samples[c].push_back(seconds);
      }
    if (status != 2 && !serve) {
      const double ours = median(samples[0]), theirs = median(samples[1]);
      const double ratio = ours / theirs;
      std::printf("%-44s %14s %14s %8s  %s\n", "a phone described, whole process (medians)", "zephlin info",
                  "ideviceinfo", "ratio", "target");
      std::printf("%-44s %11.2f ms %11.2f ms %7.2fx  <= %.1fx %s\n", "spawn to exit, one paired phone", ours * 1e3,
                  theirs * 1e3, ratio, kTargetRatio, ratio <= kTargetRatio ? "ok" : "MISS");
      status = ratio <= kTargetRatio ? 0 : 1;
    }
  }
  bench::removePeerDirectory(directory);
  return status;
}
