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

// The device node through which SCSI commands reach the entry: set only when
// the entry is a whole disk (not a partition) driven by the SCSI layer, and
// its node under /dev is that disk's block device. Empty otherwise.
std::string sysfsScsiDiskNode(unsigned int entry);

}  // namespace linuxplat
}  // namespace zephlin
