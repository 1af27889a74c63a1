// SPDX-License-Identifier: LGPL-2.1-or-later
// listmount(2) and statmount(2) through syscall(2).
#include "kernel_mounts.h"

#include "statmount_abi.h"

#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zephlin {
namespace linuxplat {

namespace abi = statmount_abi;

namespace {

constexpr uint64_t kWanted = abi::kSbBasic | abi::kMntBasic | abi::kMntRoot | abi::kMntPoint | abi::kFsType |
                             abi::kSbSource;

// The text at `offset` into the texts after the head; empty where the
// offset lies outside the answer.
std::string textAt(const char* answer, uint32_t size, uint32_t offset) {
  const size_t start = sizeof(abi::StatmountHead) + offset;
  if (start >= size) return std::string();
  return std::string(answer + start, ::strnlen(answer + start, size - start));
}

}  // namespace

bool listMountIds(std::vector<uint64_t>& ids, uint64_t after) {
  ids.clear();
  uint64_t chunk[4096];
  abi::MountIdRequest request{sizeof(abi::MountIdRequest), 0, abi::kListRoot, after};
  for (;;) {
    const long n = ::syscall(abi::kListmountSyscall, &request, chunk, sizeof chunk / sizeof chunk[0], 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    ids.insert(ids.end(), chunk, chunk + n);
    if (static_cast<size_t>(n) < sizeof chunk / sizeof chunk[0]) return true;
    request.param = chunk[n - 1];  // go on after the last id given
  }
}

bool statMount(uint64_t id, KernelMount& out) {
  // Most answers fit here; a longer one (paths of several kilobytes) is asked
  // again with room for it.
  std::vector<char> buffer(sizeof(abi::StatmountHead) + 4096);
  for (int attempt = 0; attempt < 4; ++attempt) {
    abi::MountIdRequest request{sizeof(abi::MountIdRequest), 0, id, kWanted};
    if (::syscall(abi::kStatmountSyscall, &request, buffer.data(), buffer.size(), 0) != 0) {
      if (errno == EOVERFLOW) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      return false;
    }
    abi::StatmountHead head;
    std::memcpy(&head, buffer.data(), sizeof head);
    if ((head.mask & kWanted) != kWanted || head.size > buffer.size()) return false;
    const char* answer = buffer.data();
    out.id = head.mountId;
    out.parentId = head.parentId;
    out.tableId = static_cast<int>(head.tableId);
    out.devno = makedev(head.sbDevMajor, head.sbDevMinor);
    out.source = textAt(answer, head.size, head.sbSource);
    out.target = textAt(answer, head.size, head.mountPoint);
    out.fsType = textAt(answer, head.size, head.fsType);
    out.root = textAt(answer, head.size, head.mountRoot);
    return true;
  }
  return false;
}

bool kernelListsMounts() {
  static std::once_flag once;
  static bool lists = false;
  std::call_once(once, [] {
    std::vector<uint64_t> ids;
    KernelMount mount;
    // Every field must come back: kernels before 6.12 do not give the source.
    lists = listMountIds(ids) && !ids.empty() && statMount(ids.front(), mount);
  });
  return lists;
}

}  // namespace linuxplat
}  // namespace zephlin
