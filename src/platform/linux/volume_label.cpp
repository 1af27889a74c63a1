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

std::string labelFromSuperblock(const std::string& node) {
  blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
  if (!probe) return std::string();
  std::string label;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
  blkid_probe_enable_partitions(probe, 0);
  const char* value = nullptr;
  size_t length = 0;
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value)
    label.assign(value, ::strnlen(value, length));
  blkid_free_probe(probe);
  return tidy(label);
}

}  // namespace

std::string volumeLabel(unsigned int major, unsigned int minor, const VolumeLabelRoots& roots) {
  if (major == 0) return std::string();  // no block device (tmpfs, btrfs subvolumes, FUSE)
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  std::string label = labelFromUdev(number, roots);
  if (!label.empty()) return label;
  const std::string node = blockNode(number, makedev(major, minor), roots);
  return node.empty() ? std::string() : labelFromSuperblock(node);
}

}  // namespace linuxplat
}  // namespace zephlin
