// SPDX-License-Identifier: LGPL-2.1-or-later
// A block device's file-system label: udev's record of the device
// (ID_FS_LABEL_ENC, else ID_FS_LABEL), else libblkid's probe of its
// superblock.
#include "volume_label.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

namespace {

// udev's records and sysfs attributes are a few hundred bytes.
constexpr size_t kMaxRecordBytes = 64 * 1024;

bool readSmallFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  out.clear();
  char buffer[4096];
  while (ok && out.size() < kMaxRecordBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes bytes it deems unsafe as \xNN in the _ENC form.
std::string decodeUdevEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = hexDigit(text[i + 2]), low = hexDigit(text[i + 3]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The value of "E:<key>=" in a udev record; false when the record has none.
bool udevProperty(const std::string& record, const char* key, std::string& value) {
  const std::string marker = std::string("E:") + key + "=";
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    if (record.compare(at, marker.size(), marker) == 0) {
      value.assign(record, at + marker.size(), end - at - marker.size());
      return true;
    }
    at = end + 1;
  }
  return false;
}

std::string tidy(std::string label) {
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

std::string labelFromUdev(const std::string& number, const VolumeLabelRoots& roots) {
  std::string record;
  if (!readSmallFile(roots.udevData + "/b" + number, record)) return std::string();
  std::string value;
  if (udevProperty(record, "ID_FS_LABEL_ENC", value)) return tidy(decodeUdevEscapes(value));
  if (udevProperty(record, "ID_FS_LABEL", value)) return tidy(value);
  return std::string();
}

// The node under `dev` of the block device, from its sysfs uevent record;
// empty unless that node is the block device with this number.
std::string blockNode(const std::string& number, dev_t devno, const VolumeLabelRoots& roots) {
  std::string record;
  if (!readSmallFile(roots.sysfs + "/dev/block/" + number + "/uevent", record)) return std::string();
  const std::string marker = "DEVNAME=";
  size_t at = record.find(marker);
  if (at == std::string::npos || (at > 0 && record[at - 1] != '\n')) return std::string();
  at += marker.size();
  const std::string name = record.substr(at, record.find('\n', at) - at);
  if (name.empty() || name.find("..") != std::string::npos) return std::string();
  const std::string node = roots.dev + "/" + name;
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != devno) return std::string();
  return node;
}

// libblkid's name for the file system the kernel names `type`; the names
// agree but for FAT, which the kernel may mount as "msdos".
std::string blkidTypeName(const std::string& type) { return type == "msdos" ? "vfat" : type; }

}  // namespace

std::string superblockLabel(const std::string& node, const std::string& type) {
  // A probe of every file system libblkid knows reads a few dozen places of
  // the device (some 2 ms on a loop device); the one the kernel mounted is
  // looked for alone first. Only when libblkid does not find that one (it
  // names it otherwise, or the type came from a file-system family) are all
  // of them probed, so the label is the same either way.
  for (int pass = type.empty() ? 1 : 0; pass < 2; ++pass) {
    blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
    if (!probe) return std::string();
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    blkid_probe_enable_partitions(probe, 0);
    std::string name = blkidTypeName(type);
    char* only[] = {&name[0], nullptr};
    if (pass == 0) blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, only);
    const int found = blkid_do_safeprobe(probe);
    std::string label;
    const char* value = nullptr;
    size_t length = 0;
    if (found == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
      label.assign(value, ::strnlen(value, length));
    blkid_free_probe(probe);
    // The mounted file system was found: its label, or none.
    if (found == 0 || pass == 1) return tidy(label);
  }
  return std::string();
}

std::string volumeLabel(unsigned int major, unsigned int minor, const std::string& type,
                        const VolumeLabelRoots& roots) {
  if (major == 0) return std::string();  // no block device (tmpfs, btrfs subvolumes, FUSE)
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  std::string label = labelFromUdev(number, roots);
  if (!label.empty()) return label;
  const std::string node = blockNode(number, makedev(major, minor), roots);
  return node.empty() ? std::string() : superblockLabel(node, type);
}

}  // namespace linuxplat
}  // namespace zephlin
