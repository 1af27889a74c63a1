// SPDX-License-Identifier: LGPL-2.1-or-later
// statx(2) of a volume's path, and the type of the mount it names through
// statmount(2) (Linux 6.8 and later) or the file system's magic number.
#include "volume_identity.h"

#include "statmount_abi.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

namespace {

// Asks for the 64-bit unique mount id (Linux 6.8); older kernels give the
// mount table's id under STATX_MNT_ID instead.
constexpr unsigned int kStatxMountIdUnique = 0x4000U;

std::string typeByStatmount(uint64_t mountId) {
  union {
    statmount_abi::StatmountHead head;
    char bytes[sizeof(statmount_abi::StatmountHead) + 256];
  } answer;
  statmount_abi::MountIdRequest request{sizeof(statmount_abi::MountIdRequest), 0, mountId, statmount_abi::kFsType};
  if (::syscall(statmount_abi::kStatmountSyscall, &request, &answer, sizeof answer, 0) != 0) return std::string();
  if (!(answer.head.mask & statmount_abi::kFsType) || answer.head.size > sizeof answer) return std::string();
  const size_t start = sizeof(statmount_abi::StatmountHead) + answer.head.fsType;
  if (start >= answer.head.size) return std::string();
  const char* text = answer.bytes + start;
  return std::string(text, ::strnlen(text, answer.head.size - start));
}

// The file systems a volume is likely to hold, by the magic number statfs
// gives. The ext family shares one number.
struct Magic {
  unsigned long number;
  const char* name;
};
constexpr Magic kMagics[] = {
    {0x4d44, "vfat"},       {0x482b, "hfsplus"},  {0x4244, "hfs"},   {0x2011bab0, "exfat"},
    {0xef53, "ext4"},       {0x5346544e, "ntfs"}, {0x7366746e, "ntfs3"}, {0x9660, "iso9660"},
    {0x15013346, "udf"},    {0xf2f52010, "f2fs"}, {0x9123683e, "btrfs"}, {0x58465342, "xfs"},
    {0x01021994, "tmpfs"},  {0x65735546, "fuse"}, {0x794c7630, "overlay"},
};

std::string typeByMagic(const char* path) {
  struct statfs s;
  if (::statfs(path, &s) != 0) return std::string();
  for (const Magic& m : kMagics)
    if (static_cast<unsigned long>(s.f_type) == m.number) return m.name;
  return std::string();
}

}  // namespace

VolumeIdentity volumeIdentity(const char* path) {
  VolumeIdentity id;
  struct statx sx;
  if (::statx(AT_FDCWD, path, AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID | kStatxMountIdUnique, &sx) != 0)
    return id;
  id.known = true;
  id.devMajor = sx.stx_dev_major;
  id.devMinor = sx.stx_dev_minor;
  if (sx.stx_mask & (STATX_MNT_ID | kStatxMountIdUnique)) id.mountId = sx.stx_mnt_id;
  id.uniqueMountId = (sx.stx_mask & kStatxMountIdUnique) != 0;
  id.mountRootKnown = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  if (id.mountRootKnown) id.mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return id;
}

std::string fileSystemTypeByMount(const VolumeIdentity& identity) {
  return identity.known && identity.uniqueMountId ? typeByStatmount(identity.mountId) : std::string();
}

std::string fileSystemTypeByMagic(const char* path) { return typeByMagic(path); }

}  // namespace linuxplat
}  // namespace zephlin
