// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysfs_registry.h"

#include <zephlin/annotated_mutex.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

namespace {

// Ids are handed out in the order paths are first seen and never reused, so
// an id a caller holds keeps naming the same directory even after the device
// is gone (its lookups then simply find nothing).
struct Registry {
  struct Entry {
    std::string path;
    std::string devicesRoot;  // "<sysfs>/devices" of the tree the entry was found in
  };
  zephlin::Mutex mutex;
  std::map<std::string, unsigned int> ids ZEPHLIN_GUARDED_BY(mutex);
  std::vector<Entry> entries ZEPHLIN_GUARDED_BY(mutex);  // index id - 1
};

// Never destroyed: a volume probe the scanner gave up on may still be inside
// a SCSI query, looking entries up, while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

unsigned int idForPath(const std::string& path, const std::string& devicesRoot) {
  Registry& r = registry();
  zephlin::MutexLock lock(r.mutex);
  auto it = r.ids.find(path);
  if (it != r.ids.end()) return it->second;
  r.entries.push_back({path, devicesRoot});
  const auto id = static_cast<unsigned int>(r.entries.size());
  r.ids.emplace(path, id);
  return id;
}

bool canonical(const std::string& path, std::string& out) {
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  out = real;
  return true;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The node name the kernel gives the device ("DEVNAME=sdb" in uevent).
std::string devName(const std::string& dir) {
  std::ifstream in(dir + "/uevent");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 8, "DEVNAME=") == 0) return line.substr(8);
  const auto slash = dir.rfind('/');
  return slash == std::string::npos ? std::string() : dir.substr(slash + 1);
}

}  // namespace

int sysfsEntriesForBlockName(const std::string& name, std::vector<unsigned int>& entries,
                             const std::string& sysfsRoot) {
  entries.clear();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return 0;
  std::string devices;
  if (!canonical(sysfsRoot + "/devices", devices)) return errno ? errno : ENOENT;
  std::string path;
  if (!canonical(sysfsRoot + "/class/block/" + name, path)) {
    const int e = errno;
    return (e == ENOENT || e == ENOTDIR) ? 0 : e;
  }
  if (path.compare(0, devices.size() + 1, devices + "/") != 0) return 0;
  entries.push_back(idForPath(path, devices));
  return 0;
}

std::string sysfsPathOfEntry(unsigned int entry) {
  Registry& r = registry();
  zephlin::MutexLock lock(r.mutex);
  if (entry == 0 || entry > r.entries.size()) return std::string();
  return r.entries[entry - 1].path;
}

int sysfsParents(unsigned int entry, std::vector<unsigned int>& parents) {
  parents.clear();
  std::string path, root;
  {
    Registry& r = registry();
    zephlin::MutexLock lock(r.mutex);
    if (entry == 0 || entry > r.entries.size()) return ENOENT;
    path = r.entries[entry - 1].path;
    root = r.entries[entry - 1].devicesRoot;
  }
  for (;;) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
    if (path.size() <= root.size()) break;
    parents.push_back(idForPath(path, root));
  }
  return 0;
}

namespace {

// The node under `devRoot` that the device directory `dir` describes: the
// name the kernel gives it, checked to be a node of the right kind with the
// device number `dir` states. Empty otherwise.
std::string verifiedNode(const std::string& dir, bool block, const std::string& devRoot) {
  const std::string name = devName(dir);
  if (name.empty() || name.find("..") != std::string::npos) return std::string();
  unsigned int major = 0, minor = 0;
  if (std::sscanf(readFirstLine(dir + "/dev").c_str(), "%u:%u", &major, &minor) != 2) return std::string();
  const std::string node = devRoot + "/" + name;
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || st.st_rdev != makedev(major, minor)) return std::string();
  if (block ? !S_ISBLK(st.st_mode) : !S_ISCHR(st.st_mode)) return std::string();
  return node;
}

// The first entry of `folder` that verifiedNode accepts: the kernel lists
// a SCSI device's generic node under scsi_generic/ and its disk under block/.
std::string firstVerifiedNode(const std::string& folder, bool block, const std::string& devRoot) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::string();
  std::string node;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    node = verifiedNode(folder + "/" + e->d_name, block, devRoot);
    if (!node.empty()) break;
  }
  ::closedir(d);
  return node;
}

// The SCSI generic node of the SCSI device directory `scsiDevice`.
std::string genericNode(const std::string& scsiDevice, const std::string& devRoot) {
  return firstVerifiedNode(scsiDevice + "/scsi_generic", false, devRoot);
}

}  // namespace

ScsiDiskNodes sysfsScsiDiskNodes(unsigned int entry, const std::string& devRoot) {
  ScsiDiskNodes nodes;
  const std::string dir = sysfsPathOfEntry(entry);
  if (dir.empty() || !exists(dir + "/dev") || exists(dir + "/partition")) return nodes;
  std::string subsystem;
  if (!canonical(dir + "/subsystem", subsystem)) return nodes;
  if (subsystem.size() < 6 || subsystem.compare(subsystem.size() - 6, 6, "/block") != 0) return nodes;
  // The disk's "device" is the SCSI device that drives it; loop, RAM, NVMe
  // and virtual disks have none with a SCSI level.
  if (!exists(dir + "/device/scsi_level")) return nodes;
  nodes.block = verifiedNode(dir, true, devRoot);
  if (nodes.block.empty()) return nodes;  // the entry is not the disk its node names
  nodes.generic = genericNode(dir + "/device", devRoot);
  return nodes;
}

std::string sysfsScsiDiskNode(unsigned int entry, const std::string& devRoot) {
  ScsiDiskNodes nodes = sysfsScsiDiskNodes(entry, devRoot);
  return nodes.generic.empty() ? nodes.block : nodes.generic;
}

std::string sysfsBlockNodeOfGeneric(const std::string& node, const std::string& sysfsRoot,
                                    const std::string& devRoot) {
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::string();
  // /sys/dev/char/M:m is the generic device; its "device" is the SCSI device,
  // whose block/ folder holds the disk.
  const std::string scsiDevice = sysfsRoot + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                 std::to_string(minor(st.st_rdev)) + "/device";
  if (genericNode(scsiDevice, devRoot) != node) return std::string();
  return firstVerifiedNode(scsiDevice + "/block", true, devRoot);
}

}  // namespace linuxplat
}  // namespace zephlin
