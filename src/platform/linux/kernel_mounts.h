// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The mounts of this process's mount namespace as the kernel lists them by
// id (listmount(2), statmount(2): Linux 6.8 and later), without reading the
// text of the mount table: a list of 64-bit ids that are never reused while
// the system runs, and the description of one mount by its id.
#include <cstdint>
#include <string>
#include <vector>

namespace zephlin {
namespace linuxplat {

// One mount as statmount(2) describes it.
struct KernelMount {
  uint64_t id = 0;        // the 64-bit unique id
  uint64_t parentId = 0;  // the mount it is mounted on (itself for the root)
  int tableId = 0;        // the id the mount table (mountinfo) shows
  unsigned long long devno = 0;  // the mounted file system's device number
  std::string source;     // "/dev/sdb1", "tmpfs", ...
  std::string target;     // the mount path, relative to this process's root
  std::string fsType;     // "vfat", "ext2", ...
  std::string root;       // the folder of the file system mounted here
};

// Whether this kernel answers listmount and statmount for this process,
// with every field KernelMount needs (asked once, then remembered).
bool kernelListsMounts();

// The ids of every mount of the namespace, in ascending order; false when the
// kernel cannot list them (no such call: ENOSYS; refused: EPERM). With
// `after`, only the ids above it: the kernel gives each new mount an id
// above every earlier one, so those are the mounts made since the mount
// `after` was.
bool listMountIds(std::vector<uint64_t>& ids, uint64_t after = 0);

// The mount with the unique id `id`; false when it is gone or the kernel
// cannot say.
bool statMount(uint64_t id, KernelMount& out);

}  // namespace linuxplat
}  // namespace zephlin
