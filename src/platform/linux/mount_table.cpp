// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mount_table.h"

#include <libmount/libmount.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace zephlin {
namespace linuxplat {

namespace {

// Parses the mount table with libmount and hands each mount to a callback as borrowed text. The
// reader that returns a vector is built on that visitor: it copies the texts and adds the device
// name, resolved through a cache that lives for that one reading. Finding the mount of a path uses
// the finished vector alone and relies on its table order.
const char* textOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

bool visitMountTable(const std::function<void(const MountLine&)>& visit, const char* path) {
  libmnt_table* table = mnt_new_table();
  if (!table) return false;
  const bool read = mnt_table_parse_file(table, path) == 0;
  if (read) {
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table, it, &fs) == 0) {
      const MountLine line{textOrEmpty(mnt_fs_get_source(fs)),
                           textOrEmpty(mnt_fs_get_target(fs)),
                           textOrEmpty(mnt_fs_get_fstype(fs)),
                           textOrEmpty(mnt_fs_get_root(fs)),
                           mnt_fs_get_id(fs),
                           static_cast<unsigned long long>(mnt_fs_get_devno(fs))};
      if (*line.target) visit(line);
    }
    mnt_free_iter(it);
  }
  // The texts given to `visit` belong to the table's entries, so the table is released only after
  // the last visit.
  mnt_unref_table(table);
  return read;
}

// Failures are remembered too, as empty names. The returned reference survives later insertions,
// because unordered_map does not move its elements when it rehashes.
const std::string& BlockDeviceNames::of(const std::string& source) {
  const auto known = m_names.find(source);
  if (known != m_names.end()) return known->second;
  std::string name;
  struct stat st;
  // The prefix is tested first, so a source such as "tmpfs" is never looked up as a relative path.
  if (source.compare(0, 5, "/dev/") == 0 && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    // Resolve links such as /dev/disk/by-label/... to the kernel name.
    char real[PATH_MAX];
    if (::realpath(source.c_str(), real)) {
      const std::string r(real);
      if (r.compare(0, 5, "/dev/") == 0) name = r.substr(5);
    }
  }
  return m_names.emplace(source, std::move(name)).first->second;
}

std::vector<MountEntry> readMountTable(const char* path) {
  std::vector<MountEntry> entries;
  // A file system mounted at many places (bind mounts) names one source
  // many times: each source is resolved once per reading.
  BlockDeviceNames names;
  visitMountTable(
      [&](const MountLine& line) {
        MountEntry e;
        e.source = line.source;
        e.target = line.target;
        e.fsType = line.fsType;
        e.root = line.root;
        e.id = line.id;
        e.devno = line.devno;
        e.deviceName = names.of(e.source);
        entries.push_back(std::move(e));
      },
      path);
  return entries;
}

const MountEntry* mountOfPath(const std::vector<MountEntry>& entries, const std::string& path) {
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : entries) {
    const std::string& target = entry.target;
    // The '/' test keeps "/media/a" from claiming "/media/ab": character 8 of the path is 'b'. "/"
    // needs its own case, since the character after it is not a slash.
    const bool contains = target == path || target == "/" ||
                          (path.size() > target.size() && path.compare(0, target.size(), target) == 0 &&
                           path[target.size()] == '/');
    if (!contains) continue;
    // Only a strictly longer target is kept, so an equal one later in the table replaces it.
    if (best && best->target.size() > target.size()) continue;
    best = &entry;
  }
  return best;
}

}  // namespace linuxplat
}  // namespace zephlin
