// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The label of the file system on a block device: the name the user gave an
// iPod is written there. Read from what udev recorded of the device where it
// did (no access to the device needed), else from the file system itself
// through libblkid. Stateless and thread-safe; reads a few small files, or a
// superblock, and may wait as long as the device takes to answer that read.
#include <string>

namespace zephlin {
namespace linuxplat {

struct VolumeLabelRoots {
  std::string sysfs = "/sys";
  std::string udevData = "/run/udev/data";
  std::string dev = "/dev";
};

// The label of the block device with the device number major:minor, as its
// bytes (meant to be UTF-8; the caller checks), trailing blanks removed;
// empty when it has none or is no block device. `type` is the file system
// the kernel mounted from it ("vfat", "ext2"; empty when not known), which
// libblkid then looks for first.
std::string volumeLabel(unsigned int major, unsigned int minor, const std::string& type,
                        const VolumeLabelRoots& roots = VolumeLabelRoots());

// The label libblkid reads from the superblock of the file system in `node`
// (a block device, or an image file), trailing blanks removed; the file
// system `type` is looked for first, every other one only when it is not
// found there.
std::string superblockLabel(const std::string& node, const std::string& type);

}  // namespace linuxplat
}  // namespace zephlin
