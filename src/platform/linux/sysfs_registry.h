// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// sysfs seen as a device registry: every device directory under
// /sys/devices gets a small numeric id that stays the same for the life of
// the process, and an entry's parents are its sysfs parent directories (a
// partition, then its disk, then the SCSI device above it, and so on).
#include <string>
#include <vector>

namespace zephlin {
namespace linuxplat {

// The entries of the block device called `name` under /dev ("sdb1"). Gives 0
// and fills `entries` (empty when no such device exists), or an errno value
// when sysfs could not be read. Names holding '/' or naming "." or ".." have
// no entries.
int sysfsEntriesForBlockName(const std::string& name, std::vector<unsigned int>& entries,
                             const std::string& sysfsRoot = "/sys");

// The parents of `entry`, nearest first, up to (not including) the devices
// root. Gives 0, or ENOENT for an id this registry never handed out.
int sysfsParents(unsigned int entry, std::vector<unsigned int>& parents);

// The directory an entry stands for; empty for an unknown id.
std::string sysfsPathOfEntry(unsigned int entry);

// The device nodes through which SCSI commands reach the entry, set only
// when the entry is a whole disk (not a partition) driven by the SCSI layer
// and its node under `devRoot` is that disk's block device: `block`, that
// node, and `generic`, the SCSI generic node (sgN) of the disk's SCSI device
// when the kernel has one (the sg driver is loaded) and it checks out too.
struct ScsiDiskNodes {
  std::string generic;
  std::string block;
};
ScsiDiskNodes sysfsScsiDiskNodes(unsigned int entry, const std::string& devRoot = "/dev");

// The node to send SCSI commands to: the generic node where there is one,
// since a user can be given that node alone (the block node is raw access
// to the whole disk), else the block node. Empty when the entry has neither.
std::string sysfsScsiDiskNode(unsigned int entry, const std::string& devRoot = "/dev");

// The block node of the disk behind the SCSI generic node `node`; empty
// when `node` is no generic node of a disk.
std::string sysfsBlockNodeOfGeneric(const std::string& node, const std::string& sysfsRoot = "/sys",
                                    const std::string& devRoot = "/dev");

}  // namespace linuxplat
}  // namespace zephlin
