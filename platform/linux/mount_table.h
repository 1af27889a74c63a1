// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <string>
#include <vector>

namespace zephlin {
namespace linuxplat {

// One line of the mount table, with escapes (\040 for a space and the like)
// already decoded.
struct MountEntry {
  std::string source;      // "/dev/sdb1", "tmpfs", ...
  std::string target;      // mount path, exactly as mounted
  std::string fsType;      // "vfat", "ext2", ...
  std::string deviceName;  // the name under /dev for a block device ("sdb1"), else empty
};

// The mount table of this process, in table order. Empty when it cannot be read.
std::vector<MountEntry> readMountTable(const char* path = "/proc/self/mountinfo");

}  // namespace linuxplat
}  // namespace zephlin
