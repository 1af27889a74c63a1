// SPDX-License-Identifier: LGPL-2.1-or-later
// The mount-table reader on mountinfo files the test writes.
#include "mount_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using zephlin::linuxplat::MountEntry;
using zephlin::linuxplat::readMountTable;

// A block device node this machine has, so a source naming it resolves;
// empty when there is none.
std::string someBlockNode() {
  // The first candidate that passes wins, and its bare name is returned without "/dev/", the form
  // the tests expect in deviceName.
  for (const char* name : {"loop0", "loop1", "vda", "sda", "nvme0n1", "mmcblk0"}) {
    struct stat st;
    const std::string node = std::string("/dev/") + name;
    // stat follows symbolic links, so a link to a block node counts too; a character device does
    // not.
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return name;
  }
  return std::string();
}

TEST(MountTable, ReadsEveryMountInOrderWithEscapesDecodedAndBlockDevicesNamed) {
  const std::string block = someBlockNode();
  // Two rows need a source that resolves to a real block node, which a test cannot create for
  // itself without privileges.
  if (block.empty()) GTEST_SKIP() << "no block device node under /dev to name as a source";
  testsupport::TempDir dir;
  // The doubled backslashes put the literal text \040 and \011 in the file, the octal escapes for
  // space and tab. Both rows naming the block node carry different device numbers (254:0 and 7:0)
  // yet expect the same deviceName, so the name has to come from the source, not from the number.
  const QString path = dir.writeFile(
      "mountinfo",
      QByteArray("21 1 254:0 / / rw,relatime - ext4 /dev/") + block.c_str() +
          " rw\n"
          "30 21 7:0 / /run/media/user/IPOD\\040NANO rw,nosuid,nodev - vfat /dev/" +
          block.c_str() +
          " rw,uid=1000\n"
          "31 21 0:28 / /tmp rw - tmpfs tmpfs rw\n"
          "32 21 8:17 / /media/user/Gone\\011Tab rw - vfat /dev/sdzz9 rw\n"
          "33 21 1:3 / /mnt/chr rw - devtmpfs /dev/null rw\n");

  const std::vector<MountEntry> entries = readMountTable(path.toUtf8().constData());
  struct Expected {
    const char* source;
    const char* target;
    const char* fsType;
    std::string deviceName;
  };
  // An empty source marks a row whose source is "/dev/" plus the block name, known only at run
  // time.
  const std::vector<Expected> expected = {
      {"", "/", "ext4", block},
      {"", "/run/media/user/IPOD NANO", "vfat", block},
      {"tmpfs", "/tmp", "tmpfs", ""},
      {"/dev/sdzz9", "/media/user/Gone\tTab", "vfat", ""},  // no such node: no device name
      {"/dev/null", "/mnt/chr", "devtmpfs", ""},            // a node, but not a block device
  };
  // An assertion that stops the test here, since the loop below indexes entries by the size of
  // expected.
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string source = *expected[i].source ? expected[i].source : "/dev/" + block;
    EXPECT_EQ(entries[i].source, source);
    EXPECT_EQ(entries[i].target, expected[i].target);
    EXPECT_EQ(entries[i].fsType, expected[i].fsType);
    EXPECT_EQ(entries[i].deviceName, expected[i].deviceName);
  }
}

TEST(MountTable, SkipsLinesThatAreNoMountsAndKeepsTheRest) {
  testsupport::TempDir dir;
  // The bad line and the blank one stand between two good mounts, so a reader that stopped at the
  // first bad line would lose /tmp.
  const QString path = dir.writeFile("mountinfo",
                                     "30 21 0:27 / /run/media/u/A rw - vfat /dev/sdzz1 rw\n"
                                     "this is not a mount line\n"
                                     "\n"
                                     "31 21 0:28 / /tmp rw - tmpfs tmpfs rw\n");
  const std::vector<MountEntry> entries = readMountTable(path.toUtf8().constData());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "/run/media/u/A");
  EXPECT_EQ(entries[1].target, "/tmp");
}

TEST(MountTable, AMissingOrEmptyTableHasNoEntries) {
  testsupport::TempDir dir;
  // A missing file gives the same empty list as an empty one, so a caller cannot tell them apart
  // by the result.
  EXPECT_TRUE(readMountTable((dir.path() + "/absent").toUtf8().constData()).empty());
  EXPECT_TRUE(readMountTable(dir.writeFile("empty", "").toUtf8().constData()).empty());
}

TEST(MountTable, TheDefaultTableIsThisProcesssMountsWithTheRootAmongThem) {
  bool root = false;
  for (const MountEntry& e : readMountTable()) root = root || e.target == "/";
  EXPECT_TRUE(root);
}

}  // namespace
