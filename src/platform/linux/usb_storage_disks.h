// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The whole disks that USB mass-storage devices present, as sysfs shows
// them: each with the USB device it belongs to and its partitions.
#include <string>
#include <vector>

namespace zephlin {
namespace linuxplat {

struct UsbStorageDisk {
  std::string disk;  // the kernel's name of the whole disk ("sdb")
  unsigned long long devno = 0;
  std::vector<std::string> partitions;  // kernel names, in name order ("sdb1", "sdb2")
  std::vector<unsigned long long> partitionDevnos;
  std::string usbDevice;  // the USB device's directory (canonical path under <sysfs>/devices)
  unsigned int vendorId = 0;
  unsigned int productId = 0;
  std::string serialNumber;  // the device's USB serial number; empty when it has none
  std::string productName;   // the device's USB product string
};

// Every whole disk under <sysfsRoot>/class/block that lies beneath a USB
// interface of the mass-storage class (08) and the USB device holding it,
// in the order of the disks' names. Reads only sysfs attribute files, which
// the kernel answers from memory.
std::vector<UsbStorageDisk> usbStorageDisks(const std::string& sysfsRoot = "/sys");

}  // namespace linuxplat
}  // namespace zephlin
