// SPDX-License-Identifier: LGPL-2.1-or-later
// Which node the SCSI query talks to, on canned sysfs trees with device
// nodes of their own: the disk's SCSI generic node where it has one that
// checks out, else its block node.
#include "sysfs_registry.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxplat = zephlin::linuxplat;

namespace {

const std::string kScsiDevice = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";

// Device nodes in a folder of the test's own.
class DevFolder {
 public:
  const std::string& root() const { return m_root; }
  bool node(const std::string& name, bool block, unsigned int major, unsigned int minor) {
    return ::mknod((m_root + "/" + name).c_str(), (block ? S_IFBLK : S_IFCHR) | 0600, makedev(major, minor)) == 0;
  }

 private:
  testsupport::TempDir m_dir;
  const std::string m_root = m_dir.mkdir("dev").toStdString();
};

// The disk sdq (8:16) of a USB SCSI device, with a generic node sg3 (21:3)
// where `generic` is set.
void cannedDisk(platformtest::SysfsTree& tree, bool generic) {
  tree.scsiDisk(kScsiDevice, "sdq", 8, 16, true);
  tree.blockDevice(kScsiDevice + "/block/sdq/sdq1", 8, 17, true);
  if (!generic) return;
  const std::string sg = kScsiDevice + "/scsi_generic/sg3";
  tree.attribute(sg, "dev", "21:3");
  tree.attribute(sg, "uevent", "MAJOR=21\nMINOR=3\nDEVNAME=sg3");
  tree.link(tree.device(sg) + "/device", tree.device(kScsiDevice));
  tree.link(tree.root() + "/dev/char/21:3", tree.device(sg));
}

unsigned int diskEntry(const platformtest::SysfsTree& tree, const std::string& name) {
  std::vector<unsigned int> entries;
  EXPECT_EQ(linuxplat::sysfsEntriesForBlockName(name, entries, tree.root()), 0);
  return entries.size() == 1 ? entries[0] : 0;
}

TEST(ScsiNode, TheGenericNodeIsPreferredAndTheBlockNodeIsTheFallback) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  struct Case {
    const char* what;
    bool genericInSysfs;
    bool genericBlock;           // the sg node is made a block node
    unsigned int genericMinor;   // of the node under /dev
    const char* expected;        // node name, "" for none
  };
  const Case cases[] = {
      {"generic node that checks out", true, false, 3, "sg3"},
      {"no generic node (sg not loaded)", false, false, 3, "sdq"},
      {"generic node of another number", true, false, 4, "sdq"},
      {"generic name on a block node", true, true, 3, "sdq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platformtest::SysfsTree tree;
    cannedDisk(tree, c.genericInSysfs);
    DevFolder dev;
    ASSERT_TRUE(dev.node("sdq", true, 8, 16));
    ASSERT_TRUE(dev.node("sdq1", true, 8, 17));
    ASSERT_TRUE(dev.node("sg3", c.genericBlock, 21, c.genericMinor));
    const unsigned int disk = diskEntry(tree, "sdq");
    ASSERT_NE(disk, 0u);
    const std::string expected = *c.expected ? dev.root() + "/" + c.expected : std::string();
    EXPECT_EQ(linuxplat::sysfsScsiDiskNode(disk, dev.root()), expected);
    EXPECT_EQ(linuxplat::sysfsScsiDiskNodes(disk, dev.root()).block, dev.root() + "/sdq");
    // A partition is never a node for commands.
    EXPECT_EQ(linuxplat::sysfsScsiDiskNode(diskEntry(tree, "sdq1"), dev.root()), "");
  }
}

TEST(ScsiNode, NoNodeWhenTheDisksOwnNodeDoesNotCheckOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  platformtest::SysfsTree tree;
  cannedDisk(tree, true);
  DevFolder dev;
  ASSERT_TRUE(dev.node("sdq", true, 8, 99));  // not the disk sysfs describes
  ASSERT_TRUE(dev.node("sg3", false, 21, 3));
  EXPECT_EQ(linuxplat::sysfsScsiDiskNode(diskEntry(tree, "sdq"), dev.root()), "");
}

TEST(ScsiNode, TheBlockNodeBehindAGenericNode) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  platformtest::SysfsTree tree;
  cannedDisk(tree, true);
  DevFolder dev;
  ASSERT_TRUE(dev.node("sdq", true, 8, 16));
  ASSERT_TRUE(dev.node("sg3", false, 21, 3));
  ASSERT_TRUE(dev.node("sg4", false, 21, 4));  // a generic node sysfs does not know
  EXPECT_EQ(linuxplat::sysfsBlockNodeOfGeneric(dev.root() + "/sg3", tree.root(), dev.root()), dev.root() + "/sdq");
  EXPECT_EQ(linuxplat::sysfsBlockNodeOfGeneric(dev.root() + "/sg4", tree.root(), dev.root()), "");
  EXPECT_EQ(linuxplat::sysfsBlockNodeOfGeneric(dev.root() + "/sdq", tree.root(), dev.root()), "");
}

}  // namespace
