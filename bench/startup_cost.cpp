// SPDX-License-Identifier: LGPL-2.1-or-later
// Start-up beside its baseline: runs startup_host (the library loaded, then
// Initialize_Corvane + startIPodDetect + startIPhoneDetect) and startup_plain
// (Qt Core and libplist only) alternately, and prints the medians of the
// process's whole run (spawn to exit), the time to ready, the resident
// memory after loading and when ready, the host's Uninitialize_Corvane
// with nothing in flight, and its second Initialize_Corvane + starts right
// after it. No target: reported.
//
// Usage: startup_cost [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Sample {
  double wallUs = 0, readyUs = 0;
  double loadedKb = 0, readyKb = 0;
  double stopUs = 0;     // the host's Uninitialize_Corvane; none for the plain program
  double restartUs = 0;  // the host's second start, right after it
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `program`, reading the line it prints; false when it fails.
bool runOnce(const std::string& program, Sample& out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return false;
  }
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (std::sscanf(text.c_str(), "rss_loaded_kb=%lf ready_us=%lf rss_ready_kb=%lf", &out.loadedKb, &out.readyUs,
                  &out.readyKb) != 3)
    return false;
  const size_t stop = text.find("stop_us=");
  if (stop != std::string::npos) out.stopUs = std::atof(text.c_str() + stop + 8);
  const size_t restart = text.find("restart_us=");
  if (restart != std::string::npos) out.restartUs = std::atof(text.c_str() + restart + 11);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  std::string dir = argv[0];
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  const std::string names[2] = {"startup_host", "startup_plain"};
  std::vector<Sample> samples[2];
  for (int r = 0; r < runs; ++r)
    for (int p = 0; p < 2; ++p) {
      Sample s;
      if (!runOnce(dir + names[p], s)) {
        std::fprintf(stderr, "%s failed\n", names[p].c_str());
        return 1;
      }
      samples[p].push_back(s);
    }
  const auto column = [&](int p, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& s : samples[p]) v.push_back(s.*field);
    return median(v);
  };
  std::printf("%-44s %14s %14s %8s\n", "start-up (medians of runs)", "host", "Qt+libplist", "ratio");
  const struct {
    const char* what;
    double Sample::*field;
    const char* unit;
    double scale;
  } rows[] = {
      {"process run, spawn to exit", &Sample::wallUs, "ms", 1e-3},
      {"Initialize_Corvane + starts, to ready", &Sample::readyUs, "ms", 1e-3},
      {"RSS after loading", &Sample::loadedKb, "MB", 1.0 / 1024},
      {"RSS when ready", &Sample::readyKb, "MB", 1.0 / 1024},
  };
  for (const auto& row : rows) {
    const double host = column(0, row.field), plain = column(1, row.field);
    std::printf("%-44s %11.2f %s %11.2f %s %7.2fx\n", row.what, host * row.scale, row.unit, plain * row.scale, row.unit,
                plain > 0 ? host / plain : 0);
  }
  std::printf("%-44s %11.2f ms %14s\n", "Uninitialize_Corvane, nothing in flight", column(0, &Sample::stopUs) * 1e-3,
              "-");
  std::printf("%-44s %11.2f ms %14s\n", "Initialize_Corvane + starts again after it", column(0, &Sample::restartUs) * 1e-3,
              "-");
  return 0;
}
