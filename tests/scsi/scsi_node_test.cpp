// SPDX-License-Identifier: LGPL-2.1-or-later
// Which node the SCSI query talks to, on canned sysfs trees with device
// nodes of their own: the disk's SCSI generic node where it has one that
// checks out, else its block node; and the block node when this user may
// not open the generic one.
#include "scsi_sg_io.h"
#include "scsi_task_node.h"
#include "sysfs_registry.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

TEST(ScsiNode, ARefusedGenericNodeFallsBackToTheDisksBlockNode) {
  struct Case {
    const char* what;
    int genericError;      // opening /dev/sg3
    const char* block;     // the block node behind it, "" for none
    int blockError;        // opening that
    int expectedFd;        // 3 for sg3, 16 for sdq, -1
    int expectedError;
    const char* opened;    // the nodes tried, in order
  };
  const Case cases[] = {
      {"generic node opens", 0, "/dev/sdq", 0, 3, 0, "/dev/sg3"},
      {"refused, block node opens", EACCES, "/dev/sdq", 0, 16, 0, "/dev/sg3 /dev/sdq"},
      {"not permitted, block node opens", EPERM, "/dev/sdq", 0, 16, 0, "/dev/sg3 /dev/sdq"},
      {"refused, no block node behind it", EACCES, "", 0, -1, EACCES, "/dev/sg3"},
      // The refusal is what the caller hears, not why the block node failed.
      {"refused, block node fails too", EACCES, "/dev/sdq", ENOENT, -1, EACCES, "/dev/sg3 /dev/sdq"},
      {"gone: no fallback", ENOENT, "/dev/sdq", 0, -1, ENOENT, "/dev/sg3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string opened;
    linuxplat::TaskNodeAccess access;
    access.open = [&](const std::string& node, int& error) {
      opened += (opened.empty() ? "" : " ") + node;
      error = node == "/dev/sg3" ? c.genericError : c.blockError;
      if (error != 0) return -1;
      return node == "/dev/sg3" ? 3 : 16;
    };
    access.blockNodeOfGeneric = [&](const std::string& node) {
      return node == "/dev/sg3" ? std::string(c.block) : std::string();
    };
    int error = -1;
    EXPECT_EQ(linuxplat::scsiOpenTaskNode("/dev/sg3", error, access), c.expectedFd);
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(opened, c.opened);
  }
}

// The same through the kernel: a user that may not open the generic node
// (mode 0600, root's) is given the disk's block node, which it may open.
// The disk is loop0 here, so that the node opened is a device that exists;
// it is opened read-only and nothing is sent to it.
TEST(ScsiNode, AUserRefusedTheGenericNodeOpensTheBlockNodeInstead) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes and changing to another user need root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody' to run as";
  unsigned int loopMajor = 0, loopMinor = 0;
  {
    std::ifstream dev("/sys/block/loop0/dev");
    char colon = 0;
    if (!(dev >> loopMajor >> colon >> loopMinor) || colon != ':') GTEST_SKIP() << "no loop0 to stand for the disk";
  }
  platformtest::SysfsTree tree;
  tree.scsiDisk(kScsiDevice, "sdq", loopMajor, loopMinor, true);
  const std::string sg = kScsiDevice + "/scsi_generic/sg3";
  tree.attribute(sg, "dev", "21:3");
  tree.attribute(sg, "uevent", "MAJOR=21\nMINOR=3\nDEVNAME=sg3");
  tree.link(tree.device(sg) + "/device", tree.device(kScsiDevice));
  tree.link(tree.root() + "/dev/char/21:3", tree.device(sg));
  DevFolder dev;
  ASSERT_TRUE(dev.node("sdq", true, loopMajor, loopMinor));
  ASSERT_TRUE(dev.node("sg3", false, 21, 3));
  ASSERT_EQ(::chmod((dev.root() + "/sdq").c_str(), 0644), 0);
  // The user must reach both trees.
  for (const std::string& root : {tree.root(), dev.root()})
    ASSERT_EQ(::chmod(root.substr(0, root.rfind('/')).c_str(), 0755), 0);

  // The child answers by its exit status: 0 when the generic node was
  // refused and the block node opened in its place.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
      ::_exit(10);
    int error = 0;
    if (linuxplat::scsiOpenNode(dev.root() + "/sg3", error) >= 0 || error != EACCES) ::_exit(11);
    linuxplat::TaskNodeAccess access;
    access.blockNodeOfGeneric = [&](const std::string& node) {
      return linuxplat::sysfsBlockNodeOfGeneric(node, tree.root(), dev.root());
    };
    error = -1;
    const int fd = linuxplat::scsiOpenTaskNode(dev.root() + "/sg3", error, access);
    if (fd < 0 || error != 0) ::_exit(12);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != makedev(loopMajor, loopMinor)) ::_exit(13);
    linuxplat::scsiCloseNode(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: the generic node was not refused, "
                                       "12: no node was opened, 13: the node opened is not the disk's block node";
}

}  // namespace
