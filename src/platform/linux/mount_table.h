// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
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

// One line of the mount table as the parser holds it, escapes decoded: the
// texts are never null ("" where the line has none) and live only for the
// call that is given the line.
struct MountLine {
  const char* source;
  const char* target;  // never empty: a line without one is no mount
  const char* fsType;
  const char* root;
  int id;
  unsigned long long devno;
};

// Gives `visit` every mount of the table at `path`, in table order, without
// copying anything; for readers that keep few of them. False when the table
// cannot be read.
bool visitMountTable(const std::function<void(const MountLine&)>& visit, const char* path = "/proc/self/mountinfo");

// The kernel names of the block devices that mount sources name
// ("/dev/disk/by-label/IPOD" -> "sdb1"), each source resolved once for the
// life of the object, which is meant to last one reading of the table: a
// name is looked up anew by the next reading.
class BlockDeviceNames {
 public:
  // The name under /dev of the block device `source` names; empty when it is
  // not a block device under /dev (or no longer exists).
  const std::string& of(const std::string& source);

 private:
  std::unordered_map<std::string, std::string> m_names;
};

// The mount `path` lies on: the entry whose target is `path` itself or its
// longest folder prefix, the later one where several share a target (it is
// mounted over the others). Null when none is (the table is empty).
const MountEntry* mountOfPath(const std::vector<MountEntry>& entries, const std::string& path);

}  // namespace linuxplat
}  // namespace zephlin
