// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mount_table.h"

#include <libmount/libmount.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <cstdlib>
#include <sys/stat.h>

namespace zephlin {
namespace linuxplat {

std::vector<MountEntry> readMountTable(const char* path) {
  std::vector<MountEntry> entries;
  libmnt_table* table = mnt_new_table();
  if (!table) return entries;
  if (mnt_table_parse_file(table, path) == 0) {
    // A file system mounted at many places (bind mounts) names one source
    // many times: each source is resolved once per reading.
    std::unordered_map<std::string, std::string> deviceOf;
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table, it, &fs) == 0) {
      MountEntry e;
      if (const char* s = mnt_fs_get_source(fs)) e.source = s;
      if (const char* t = mnt_fs_get_target(fs)) e.target = t;
      if (const char* f = mnt_fs_get_fstype(fs)) e.fsType = f;
      if (const char* r = mnt_fs_get_root(fs)) e.root = r;
      e.id = mnt_fs_get_id(fs);
      e.devno = static_cast<unsigned long long>(mnt_fs_get_devno(fs));
      if (e.source.compare(0, 5, "/dev/") == 0) {
        const auto known = deviceOf.find(e.source);
        if (known != deviceOf.end()) {
          e.deviceName = known->second;
        } else {
          struct stat st;
          if (::stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            // Resolve links such as /dev/disk/by-label/... to the kernel name.
            char real[PATH_MAX];
            if (::realpath(e.source.c_str(), real)) {
              const std::string r(real);
              e.deviceName = r.compare(0, 5, "/dev/") == 0 ? r.substr(5) : std::string();
            }
          }
          deviceOf.emplace(e.source, e.deviceName);
        }
      }
      if (!e.target.empty()) entries.push_back(std::move(e));
    }
    mnt_free_iter(it);
  }
  mnt_unref_table(table);
  return entries;
}

const MountEntry* mountOfPath(const std::vector<MountEntry>& entries, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : entries) {
    const std::string& target = entry.target;
    // The '/' after the prefix keeps "/mnt/ab" out of "/mnt/a"; "/" needs its own case, as
    // "/mnt"[1] is 'm'.
    const bool contains = target == path || target == "/" ||
                          (path.size() > target.size() && path.compare(0, target.size(), target) == 0 &&
                           path[target.size()] == '/');
    if (!contains) continue;
    // Equal lengths fall through, so the later mount replaces the earlier.
    if (best && best->target.size() > target.size()) continue;
    best = &entry;
  }
  return best;
}

}  // namespace linuxplat
}  // namespace zephlin
