// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The size of a mounted volume and the space left on it, from statvfs(2),
// asked with a bound: a volume whose server or disk stops answering holds
// its asker up for the bound at most, and holds up nothing else. Thread-safe.
#include <cstdint>
#include <string>

namespace zephlin {
namespace linuxplat {

struct VolumeSpace {
  uint64_t capacity = 0;  // bytes the file system holds (f_blocks)
  uint64_t free = 0;      // bytes an ordinary user can still write (f_bavail)
  uint64_t used = 0;      // bytes in use (f_blocks - f_bfree)
};

// Asks statvfs of `path` on a thread of its own and waits up to `boundMs`
// for the answer. False when the call failed or did not answer in time, and
// when `path` is no longer the top of a mount (a volume unmounted lazily
// leaves the folder beneath, whose figures are another file system's); a
// call still waiting on the volume is not made again beside it, so one
// stalled volume keeps at most one thread waiting.
bool volumeSpace(const std::string& path, VolumeSpace& out, int boundMs = 1000);

}  // namespace linuxplat
}  // namespace zephlin
