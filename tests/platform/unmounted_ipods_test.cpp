// SPDX-License-Identifier: LGPL-2.1-or-later
// iPods plugged in but not mounted, on a canned sysfs tree and mount table:
// an iPod with nothing mounted is listed with its nodes, one with a mounted
// partition is not, nor is a USB disk of another vendor or an Apple disk
// outside the iPods' product ids; and the watch's listener registrations.
#include "diskmode/unmounted_ipods.h"
#include "sysfs_tree.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

std::string mountTable(const testsupport::TempDir& dir, const QByteArray& lines) {
  return dir.writeFile("mountinfo", lines).toStdString();
}

TEST(UnmountedIpods, OnlyAnIpodWithNothingMountedIsListedWithItsNodes) {
  platformtest::SysfsTree tree;
  tree.usbDisk("1-1", "05ac", "1261", "sdb", 16, 2, "000A27001B2C3D4E");  // unmounted iPod classic
  tree.usbDisk("1-2", "05ac", "1260", "sdc", 32, 2);                      // its second partition mounted
  tree.usbDisk("1-3", "0781", "5567", "sdd", 48, 1);                      // another vendor's USB disk
  tree.usbDisk("1-4", "05ac", "8406", "sde", 64, 0);                      // Apple's card reader
  tree.usbDisk("1-5", "05ac", "1209", "sdf", 80, 0, nullptr, "03");       // a disk behind no mass-storage interface
  testsupport::TempDir dir;
  const std::string table = mountTable(dir,
                                       "22 1 0:21 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                       "36 22 8:34 / /media/user/IPOD rw,relatime - vfat /dev/sdc2 rw\n");

  const QList<UnmountedIPod> found = findUnmountedIPods(tree.root(), table.c_str());
  ASSERT_EQ(found.size(), 1);
  const UnmountedIPod& ipod = found[0];
  EXPECT_EQ(ipod.disk, "/dev/sdb");
  EXPECT_EQ(ipod.partitions, (QStringList{"/dev/sdb1", "/dev/sdb2"}));
  EXPECT_EQ(ipod.productId, 0x1261u);
  EXPECT_EQ(ipod.serialNumber, "000A27001B2C3D4E");
  EXPECT_EQ(ipod.productName, "iPod");
  EXPECT_TRUE(ipod.usbDevice.endsWith("/devices/pci0000:00/0000:00:14.0/usb1/1-1")) << ipod.usbDevice.toStdString();
}

TEST(UnmountedIpods, AnIpodLeavesTheListOnceAnyOfItIsMountedAndComesBackWhenUnmounted) {
  platformtest::SysfsTree tree;
  tree.usbDisk("1-1", "05ac", "1261", "sdb", 16, 0);  // a file system on the whole disk
  testsupport::TempDir dir;
  const std::string none = mountTable(dir, "22 1 0:21 / / rw - ext4 /dev/nvme0n1p2 rw\n");
  const QList<UnmountedIPod> before = findUnmountedIPods(tree.root(), none.c_str());
  ASSERT_EQ(before.size(), 1);
  EXPECT_EQ(before[0].partitions, QStringList());

  const std::string mounted = mountTable(dir,
                                         "22 1 0:21 / / rw - ext4 /dev/nvme0n1p2 rw\n"
                                         "40 22 8:16 / /run/media/user/IPOD rw - hfsplus /dev/sdb rw\n");
  const QList<UnmountedIPod> after = findUnmountedIPods(tree.root(), mounted.c_str());
  EXPECT_TRUE(after.isEmpty());

  QList<UnmountedIPod> appeared, left;
  unmountedIPodChanges(before, after, appeared, left);
  EXPECT_TRUE(appeared.isEmpty());
  EXPECT_EQ(left, before);
  appeared.clear();
  left.clear();
  unmountedIPodChanges(after, before, appeared, left);
  EXPECT_EQ(appeared, before);
  EXPECT_TRUE(left.isEmpty());
}

TEST(UnmountedIpods, ATreeWithoutUsbDisksListsNothing) {
  platformtest::SysfsTree tree;
  tree.blockDevice("virtual/block/loop0", 7, 0, false);
  testsupport::TempDir dir;
  EXPECT_TRUE(findUnmountedIPods(tree.root(), mountTable(dir, "").c_str()).isEmpty());
  EXPECT_TRUE(findUnmountedIPods(dir.path().toStdString() + "/no-sysfs", "/nonexistent").isEmpty());
}

class CountingListener : public UnmountedIPodListener {
 public:
  void unmountedIPodAppeared(const UnmountedIPod&) override { ++appeared; }
  void unmountedIPodLeft(const UnmountedIPod&) override { ++left; }
  int appeared = 0;
  int left = 0;
};

// The watch thread starts with the first listener and ends with the last,
// as often as that happens; a listener is registered once.
TEST(UnmountedIpodWatch, ListenersComeAndGoAndTheWatchStartsAndStopsWithThem) {
  EXPECT_FALSE(registerUnmountedIPodListener(nullptr));
  for (int round = 0; round < 20; ++round) {
    CountingListener first, second;
    ASSERT_TRUE(registerUnmountedIPodListener(&first));
    EXPECT_FALSE(registerUnmountedIPodListener(&first));
    ASSERT_TRUE(registerUnmountedIPodListener(&second));
    unregisterUnmountedIPodListener(&first);
    unregisterUnmountedIPodListener(&second);
    // Each heard what is unmounted on this machine at registration at most
    // once, and nothing left that it had not heard of.
    EXPECT_LE(first.left, first.appeared);
    EXPECT_LE(second.left, second.appeared);
  }
  unregisterUnmountedIPodListener(nullptr);
}

}  // namespace
