// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// listmount(2) and statmount(2) as the kernel's interface defines them
// (linux/mount.h of Linux 6.8 and later; this system's headers do not have
// them yet, and glibc has no wrappers).
#include <cstdint>

namespace zephlin {
namespace linuxplat {
namespace statmount_abi {

constexpr long kStatmountSyscall = 457;
constexpr long kListmountSyscall = 458;

constexpr uint64_t kListRoot = ~uint64_t(0);  // LSMT_ROOT: every mount of the namespace

// What statmount is asked for and says it gave (STATMOUNT_*).
constexpr uint64_t kSbBasic = 0x1;
constexpr uint64_t kMntBasic = 0x2;
constexpr uint64_t kMntRoot = 0x8;
constexpr uint64_t kMntPoint = 0x10;
constexpr uint64_t kFsType = 0x20;
constexpr uint64_t kSbSource = 0x200;

// struct mnt_id_req, its first version (24 bytes), which every kernel with
// these calls takes.
struct MountIdRequest {
  uint32_t size;
  uint32_t spare;
  uint64_t mountId;
  uint64_t param;
};

// struct statmount: the fixed head; the texts follow it, each field naming
// its text by offset into them.
struct StatmountHead {
  uint32_t size;  // of the whole answer, texts included
  uint32_t mountOptions;
  uint64_t mask;
  uint32_t sbDevMajor;
  uint32_t sbDevMinor;
  uint64_t sbMagic;
  uint32_t sbFlags;
  uint32_t fsType;
  uint64_t mountId;
  uint64_t parentId;
  uint32_t tableId;
  uint32_t tableParentId;
  uint64_t mountAttributes;
  uint64_t propagation;
  uint64_t peerGroup;
  uint64_t master;
  uint64_t propagateFrom;
  uint32_t mountRoot;
  uint32_t mountPoint;
  uint64_t namespaceId;
  uint32_t fsSubtype;
  uint32_t sbSource;
  uint64_t rest[48];
};
static_assert(sizeof(StatmountHead) == 512, "statmount's answer has a 512-byte head");

}  // namespace statmount_abi
}  // namespace linuxplat
}  // namespace zephlin
