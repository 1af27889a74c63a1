// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <string>

namespace zephlin {
namespace linuxplat {

// Whether the block device named `deviceName` (e.g. "sdb1") is removable or
// attached over USB, judged by sysfs (`sysfsRoot` is "/sys" normally): a
// device under a USB controller is, and otherwise the disk's "removable" flag
// decides (a partition asks its disk). False for a name sysfs does not know
// and for names holding '/'.
bool isRemovableBlockDevice(const std::string& deviceName, const std::string& sysfsRoot = "/sys");

}  // namespace linuxplat
}  // namespace zephlin
