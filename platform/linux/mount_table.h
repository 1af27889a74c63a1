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
  std::string root;        // the folder of the file system mounted here ("/" unless a bind of a sub-folder)
  int id = 0;              // the kernel's id of this mount (unique among the mounts of the moment)
  unsigned long long devno = 0;  // the device number of the mounted file system
};

// The mount table of this process, in table order. Empty when it cannot be read.
std::vector<MountEntry> readMountTable(const char* path = "/proc/self/mountinfo");

// The mount `path` lies on: the entry whose target is `path` itself or its
// longest folder prefix, the later one where several share a target (it is
// mounted over the others). Null when none is (the table is empty).
const MountEntry* mountOfPath(const std::vector<MountEntry>& entries, const std::string& path);

}  // namespace linuxplat
}  // namespace zephlin
