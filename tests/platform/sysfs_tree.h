// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A canned sysfs tree in a temporary directory, laid out as the kernel lays
// out /sys: device directories under devices/, each block device linked from
// class/block/<name>, with the attribute files the platform layer reads.
#include "test_support.h"

#include <string>

namespace platformtest {

class SysfsTree {
 public:
  // The tree is "<temp>/<folder>/sys" ("<temp>/sys" without a folder).
  explicit SysfsTree(const std::string& folder = std::string());
  // The root to hand the platform layer.
  const std::string& root() const { return m_root; }

  // Creates devices/<path> and gives its absolute path.
  std::string device(const std::string& path);
  // Writes devices/<path>/<name> with `contents` and a newline, as sysfs
  // shows attributes.
  void attribute(const std::string& path, const std::string& name, const std::string& contents);
  // A block device at devices/<path> (its last component is its name, as in
  // sysfs): dev, uevent, subsystem, removable (for a disk) or partition (for
  // a partition), and the class/block link.
  void blockDevice(const std::string& path, unsigned int major, unsigned int minor, bool partition,
                   bool removable = false);
  // A whole SCSI disk: a block device whose device link names the SCSI
  // device directory `scsiDevice` (under devices/), which gets a scsi_level.
  void scsiDisk(const std::string& scsiDevice, const std::string& name, unsigned int major, unsigned int minor,
                bool removable = false);
  // A USB device at pci0000:00/0000:00:14.0/usb1/<port> (ids as sysfs
  // writes them, "05ac"; product string "iPod"; a serial when given) with one
  // interface of class `interfaceClass` ("08", mass storage) and the SCSI
  // disk `disk` (major 8, minor `minor`) behind it, with `partitions`
  // partitions (minor + 1 ...).
  void usbDisk(const std::string& port, const char* vendor, const char* product, const std::string& disk,
               unsigned int minor, int partitions, const char* serial = nullptr, const char* interfaceClass = "08");
  // A symbolic link at the absolute path `at` to the absolute `target`,
  // written relative to its folder as sysfs writes its links.
  void link(const std::string& at, const std::string& target);

 private:
  testsupport::TempDir m_dir;
  std::string m_root;
};

}  // namespace platformtest
