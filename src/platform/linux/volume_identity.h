// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What is mounted at a path, as the kernel says at the moment of asking: one
// statx(2), which tells a volume from the one a lazy unmount (or a mount on
// top) leaves in its place, and the file-system type of that mount without a
// reading of the mount table.
#include <cstdint>
#include <string>

namespace zephlin {
namespace linuxplat {

struct VolumeIdentity {
  bool known = false;       // false: the path could not be looked at (gone, no permission)
  uint64_t mountId = 0;     // the mount the path lies on (unique for the boot where the kernel says so)
  bool uniqueMountId = false;  // mountId is the kernel's 64-bit unique id (statmount can be asked about it)
  unsigned int devMajor = 0;   // the device number of the file system the path lies on
  unsigned int devMinor = 0;
  bool mountRoot = false;   // the path is the top of its mount (a volume), not a folder inside one
  bool mountRootKnown = false;  // the kernel says whether it is (Linux 5.8 and later)

  // Two readings name the same volume when both were made and agree on the
  // mount and the file system; two failed readings agree as well.
  bool sameAs(const VolumeIdentity& other) const {
    if (known != other.known) return false;
    return !known || (mountId == other.mountId && devMajor == other.devMajor && devMinor == other.devMinor &&
                      mountRoot == other.mountRoot);
  }
};

// The identity of what `path` shows now (links followed, nothing automounted).
VolumeIdentity volumeIdentity(const char* path);

// The file-system type of the mount that `identity` names ("vfat", "ext2"),
// asked of the kernel by its mount id (statmount(2)); empty where the
// kernel cannot say or the id is not the kernel's unique one.
std::string fileSystemTypeByMount(const VolumeIdentity& identity);

// The file-system type told from the magic number of the file system
// `path` lies on (statfs(2)), which names the family ("ext4" for every ext
// file system); empty when it is not known.
std::string fileSystemTypeByMagic(const char* path);

}  // namespace linuxplat
}  // namespace zephlin
