// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How often the threads of this process woke: the voluntary and involuntary
// context switches each thread has had, from /proc/self/task/*/status.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace bench {

// Context switches so far of every thread but the calling one, by thread id,
// each with the thread's name (its comm).
struct ThreadSwitches {
  long switches = 0;
  std::string name;
};

inline std::map<long, ThreadSwitches> otherThreadSwitchesById() {
  const long self = static_cast<long>(::gettid());
  std::map<long, ThreadSwitches> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent* entry = ::readdir(tasks)) {
    const long tid = std::atol(entry->d_name);
    if (tid <= 0 || tid == self) continue;
    const std::string dir = "/proc/self/task/" + std::string(entry->d_name);
    ThreadSwitches thread;
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0 || line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0)
        thread.switches += std::atol(line.substr(line.find(':') + 1).c_str());
    std::ifstream comm(dir + "/comm");
    std::getline(comm, thread.name);
    threads[tid] = thread;
  }
  ::closedir(tasks);
  return threads;
}

// Their sum: how often the library's threads woke.
inline long otherThreadSwitches() {
  long total = 0;
  for (const auto& thread : otherThreadSwitchesById()) total += thread.second.switches;
  return total;
}

}  // namespace bench
