// SPDX-License-Identifier: LGPL-2.1-or-later
// sysfs as a device registry, on canned trees: entries of block names, their
// parents up to the devices root, stable ids, and the SCSI task node of a
// whole SCSI disk.
#include "sysfs_registry.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace linuxplat = zephlin::linuxplat;

const std::string kUsbDisk = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/host6/target6:0:0/6:0:0:0";

std::string canonical(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

unsigned int onlyEntry(const std::string& name, const std::string& root) {
  std::vector<unsigned int> entries;
  EXPECT_EQ(linuxplat::sysfsEntriesForBlockName(name, entries, root), 0) << name;
  EXPECT_EQ(entries.size(), 1u) << name;
  return entries.empty() ? 0 : entries[0];
}

TEST(SysfsRegistry, APartitionOfAUsbDiskBehindAHubHasItsDiskAndEveryDeviceAboveAsParents) {
  platformtest::SysfsTree tree;
  tree.scsiDisk(kUsbDisk, "sdb", 8, 16);
  const std::string partition = tree.device(kUsbDisk + "/block/sdb/sdb1");
  tree.blockDevice(kUsbDisk + "/block/sdb/sdb1", 8, 17, true);

  const unsigned int entry = onlyEntry("sdb1", tree.root());
  ASSERT_NE(entry, 0u);
  const std::string devices = canonical(tree.root() + "/devices");
  EXPECT_EQ(linuxplat::sysfsPathOfEntry(entry), canonical(partition));

  std::vector<unsigned int> parents;
  ASSERT_EQ(linuxplat::sysfsParents(entry, parents), 0);
  std::vector<std::string> paths;
  for (unsigned int p : parents) paths.push_back(linuxplat::sysfsPathOfEntry(p));
  const std::vector<std::string> expected = {
      devices + "/" + kUsbDisk + "/block/sdb",
      devices + "/" + kUsbDisk + "/block",
      devices + "/" + kUsbDisk,
      devices + "/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/host6/target6:0:0",
      devices + "/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/host6",
      devices + "/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0",
      devices + "/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3",  // the port on the hub
      devices + "/pci0000:00/0000:00:14.0/usb1/1-1",        // the hub
      devices + "/pci0000:00/0000:00:14.0/usb1",
      devices + "/pci0000:00/0000:00:14.0",
      devices + "/pci0000:00",
  };
  EXPECT_EQ(paths, expected);

  // Ids are stable: the disk looked up by name is the partition's first
  // parent, and asking again gives the same ids.
  EXPECT_EQ(onlyEntry("sdb", tree.root()), parents[0]);
  EXPECT_EQ(onlyEntry("sdb1", tree.root()), entry);
  std::vector<unsigned int> again;
  ASSERT_EQ(linuxplat::sysfsParents(entry, again), 0);
  EXPECT_EQ(again, parents);
}

TEST(SysfsRegistry, ParentsStopAtTheDevicesRootOfTheirOwnTree) {
  // Two trees whose roots differ in length, looked up in turn in one process.
  platformtest::SysfsTree shortRoot;
  platformtest::SysfsTree longRoot("a-much-longer-folder-name-for-the-second-tree");
  for (platformtest::SysfsTree* tree : {&shortRoot, &longRoot}) tree->blockDevice("virtual/block/loop3", 7, 3, false);
  for (platformtest::SysfsTree* tree : {&longRoot, &shortRoot}) {
    SCOPED_TRACE(tree->root());
    std::vector<unsigned int> parents;
    ASSERT_EQ(linuxplat::sysfsParents(onlyEntry("loop3", tree->root()), parents), 0);
    std::vector<std::string> paths;
    for (unsigned int p : parents) paths.push_back(linuxplat::sysfsPathOfEntry(p));
    const std::string devices = canonical(tree->root() + "/devices");
    EXPECT_EQ(paths, (std::vector<std::string>{devices + "/virtual/block", devices + "/virtual"}));
  }
}

TEST(SysfsRegistry, NamesWithoutADeviceHaveNoEntries) {
  platformtest::SysfsTree tree;
  tree.blockDevice("virtual/block/loop0", 7, 0, false);
  // A class link that leads out of the devices tree names no device.
  tree.device("../elsewhere/sdx");
  tree.link(tree.root() + "/class/block/sdx", tree.root() + "/elsewhere/sdx");
  for (const char* name : {"sdq", "", ".", "..", "loop0/queue", "../block/loop0", "sdx"}) {
    std::vector<unsigned int> entries{42};
    EXPECT_EQ(linuxplat::sysfsEntriesForBlockName(name, entries, tree.root()), 0) << name;
    EXPECT_TRUE(entries.empty()) << name;
  }
}

TEST(SysfsRegistry, AMissingSysfsAndUnknownIdsAreErrors) {
  testsupport::TempDir dir;
  std::vector<unsigned int> entries;
  EXPECT_EQ(linuxplat::sysfsEntriesForBlockName("sda", entries, dir.path().toStdString() + "/sys"), ENOENT);
  EXPECT_TRUE(entries.empty());
  std::vector<unsigned int> parents{1};
  EXPECT_EQ(linuxplat::sysfsParents(0, parents), ENOENT);
  EXPECT_TRUE(parents.empty());
  EXPECT_EQ(linuxplat::sysfsParents(UINT_MAX, parents), ENOENT);
  EXPECT_EQ(linuxplat::sysfsPathOfEntry(0), "");
  EXPECT_EQ(linuxplat::sysfsPathOfEntry(UINT_MAX), "");
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(UINT_MAX), "");
}

// A block node this machine has, with its device number; false when none.
bool someBlockNode(std::string& name, dev_t& number) {
  for (const char* candidate : {"loop0", "loop1", "vda", "sda", "nvme0n1", "mmcblk0"}) {
    struct stat st;
    if (::stat((std::string("/dev/") + candidate).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      name = candidate;
      number = st.st_rdev;
      return true;
    }
  }
  return false;
}

TEST(SysfsRegistry, OnlyAWholeScsiDiskWhoseNodeIsThatDiskHasATaskNode) {
  std::string name;
  dev_t number = 0;
  if (!someBlockNode(name, number)) GTEST_SKIP() << "no block device node under /dev";

  // The SCSI disk is given the name and number of a node this machine has,
  // so its node checks out; its partition, a loop device and a SCSI disk
  // whose number is not its node's have no task node.
  platformtest::SysfsTree tree;
  tree.scsiDisk(kUsbDisk, name, major(number), minor(number));
  tree.blockDevice(kUsbDisk + "/block/" + name + "/" + name + "p1", major(number), minor(number) + 1, true);
  tree.blockDevice("virtual/block/loop9", 7, 9, false);
  platformtest::SysfsTree other;
  other.scsiDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", name, major(number),
                 minor(number) + 100);

  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(onlyEntry(name, tree.root())), "/dev/" + name);
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(onlyEntry(name + "p1", tree.root())), "");
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(onlyEntry("loop9", tree.root())), "");
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(onlyEntry(name, other.root())), "");
  // The SCSI device above the disk is no block device.
  std::vector<unsigned int> parents;
  ASSERT_EQ(linuxplat::sysfsParents(onlyEntry(name, tree.root()), parents), 0);
  ASSERT_GE(parents.size(), 2u);
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(parents[1]), "");
}

}  // namespace
