// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The process's resident memory, for the benchmarks that report it.
#include <cstdio>

#include <unistd.h>

namespace bench {

// VmRSS of this process in kB, from /proc/self/statm; 0 when unreadable.
inline long residentKilobytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace bench
