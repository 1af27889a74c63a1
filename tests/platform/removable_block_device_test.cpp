// SPDX-License-Identifier: LGPL-2.1-or-later
// The removable-device test on canned sysfs trees: USB disks count whatever
// their removable flag says, other disks by that flag, partitions by their
// disk's.
#include "removable_block_device.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

namespace {

using zephlin::linuxplat::isRemovableBlockDevice;

// A USB disk behind a hub (port 3 of the hub on root port 1), a fixed SATA
// disk, a SATA disk with removable media, and a loop device; each disk but
// the loop device with one partition.
void buildMachine(platformtest::SysfsTree& tree) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/host6/target6:0:0/6:0:0:0";
  tree.scsiDisk(usb, "sdb", 8, 16, /*removable=*/false);
  tree.blockDevice(usb + "/block/sdb/sdb1", 8, 17, true);
  const std::string sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  tree.scsiDisk(sata, "sda", 8, 0);
  tree.blockDevice(sata + "/block/sda/sda1", 8, 1, true);
  const std::string bay = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
  tree.scsiDisk(bay, "sdc", 8, 32, /*removable=*/true);
  tree.blockDevice(bay + "/block/sdc/sdc1", 8, 33, true);
  tree.blockDevice("virtual/block/loop0", 7, 0, false);
}

TEST(RemovableBlockDevice, JudgesEachDeviceOfACannedMachine) {
  platformtest::SysfsTree tree;
  buildMachine(tree);
  const struct {
    const char* name;
    bool removable;
  } cases[] = {
      {"sdb", true},        // USB disk behind a hub, removable flag 0
      {"sdb1", true},       // its partition
      {"sda", false},       // fixed SATA disk
      {"sda1", false},      // its partition: the disk's flag decides
      {"sdc", true},        // removable media, not on USB
      {"sdc1", true},       // its partition has no flag of its own
      {"loop0", false},     // loop device
      {"sdq", false},       // no such entry
      {"", false},          // no name
      {"sdb/sdb1", false},  // not a name
      {"../block/sdb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRemovableBlockDevice(c.name, tree.root()), c.removable) << c.name;
}

TEST(RemovableBlockDevice, OnlyThePathBelowTheSysfsRootTellsUsb) {
  // The tree lies in a folder whose name holds "/usb": a fixed disk in it
  // is still not a USB disk.
  platformtest::SysfsTree tree("usb-backup");
  buildMachine(tree);
  EXPECT_FALSE(isRemovableBlockDevice("sda", tree.root()));
  EXPECT_FALSE(isRemovableBlockDevice("loop0", tree.root()));
  EXPECT_TRUE(isRemovableBlockDevice("sdb1", tree.root()));
}

TEST(RemovableBlockDevice, AnEntryWithoutARemovableFlagIsNotRemovable) {
  platformtest::SysfsTree tree;
  tree.device("platform/soc/mmc0/block/mmcblk0");
  tree.link(tree.root() + "/class/block/mmcblk0", tree.device("platform/soc/mmc0/block/mmcblk0"));
  EXPECT_FALSE(isRemovableBlockDevice("mmcblk0", tree.root()));
}

}  // namespace
