// SPDX-License-Identifier: LGPL-2.1-or-later
// The description reader on real loop-mounted volumes: the name and the file
// system it takes from the volume itself, and volumes that are unmounted or
// replaced while they are being read.
#include "fake_scsi.h"
#include "loop_mount.h"
#include "test_support.h"

#include <zephlin/testing.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include <QFile>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

#define MOUNT_OR_SKIP(volume) \
  if (!(volume).mounted()) GTEST_SKIP() << "cannot mount a test volume: " << (volume).skipReason().toStdString()

QString text(const DiskDescription& d, const char* key) { return d.infos.value(key).value; }

TEST(VolumeDescription, NameAndFileSystemComeFromTheVolume) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  struct Case {
    const char* fsType;
    const char* label;
  };
  // The folder is not one the scanner lists: its type is the kernel's answer
  // for that mount (exactly "ext2", not the family's name).
  const Case cases[] = {{"ext2", "Sam's iPod \xC3\xA9"}, {"vfat", "NANO"}};
  int mounted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fsType);
    testsupport::TempDir dir;
    testsupport::LoopMount volume(dir.path() + "/vol", {"iPod_Control/Device"}, 8, {}, c.fsType,
                                  QString::fromUtf8(c.label));
    if (!volume.mounted()) {
      std::cout << "not tried on " << c.fsType << ": " << volume.skipReason().toStdString() << "\n";
      continue;
    }
    ++mounted;
    const DiskDescription d = readDiskDescription(volume.path(), DISK_DESCRIPTION_NO_SCSI);
    EXPECT_EQ(text(d, "DeviceName"), QString::fromUtf8(c.label));
    EXPECT_EQ(text(d, "VolumeFormat"), c.fsType);
    // A folder inside the volume is no volume: it has no label of its own.
    const DiskDescription inside = readDiskDescription(volume.path() + "/iPod_Control", DISK_DESCRIPTION_NO_SCSI);
    EXPECT_FALSE(inside.infos.contains("DeviceName"));
    EXPECT_EQ(text(inside, "VolumeFormat"), c.fsType);
  }
  if (mounted == 0) GTEST_SKIP() << "no test volume could be mounted";
}

TEST(VolumeStorage, ADiskModeDeviceWithoutAMessageAnswersFromItsVolumeUntilItLeaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testsupport::TempDir dir;
  testsupport::LoopMount volume(dir.path() + "/vol", {"iPod_Control"}, 8, {}, "ext2");
  MOUNT_OR_SKIP(volume);
  IPod device(volume.path(), IIPod::DEVICE_TYPE_DISK);
  // Nothing but the test writes to this volume: the figures are exact.
  const auto expectFigures = [&] {
    struct statvfs s;
    ASSERT_EQ(::statvfs(volume.path().toUtf8().constData(), &s), 0);
    const double unit = static_cast<double>(s.f_frsize) / 1024;
    EXPECT_EQ(device.getUsedTotalSpaceKB(), s.f_blocks * unit);
    EXPECT_EQ(device.getUsedFreeSpaceKB(), s.f_bavail * unit);
    EXPECT_EQ(device.getUsedSize(0), (s.f_blocks - s.f_bfree) * unit);
  };
  expectFigures();
  const double freeBefore = device.getUsedFreeSpaceKB();
  // Asked again on every call: a file copied on shows at once.
  {
    QFile song(volume.path() + "/song.mp3");
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    ASSERT_EQ(song.write(QByteArray(1024 * 1024, 'x')), 1024 * 1024);
    song.flush();
    ::fsync(song.handle());
  }
  EXPECT_LE(device.getUsedFreeSpaceKB(), freeBefore - 1024);
  expectFigures();
  // The per-category counters have no source but a message.
  EXPECT_EQ(device.getUsedAudioSpaceKB(), 0);

  // Lazily unmounted, the path shows the folder beneath: that is no longer
  // the device's volume, and its figures are not the device's.
  ASSERT_EQ(::umount2(volume.path().toUtf8().constData(), MNT_DETACH), 0);
  EXPECT_EQ(device.getUsedTotalSpaceKB(), 0);
  EXPECT_EQ(device.getUsedFreeSpaceKB(), 0);
  EXPECT_EQ(device.getUsedSize(0), 0);
}

TEST(VolumeStorage, AMessageWithATotalIsWhatTheGettersAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testsupport::TempDir dir;
  testsupport::LoopMount volume(dir.path() + "/vol", {"iPod_Control"}, 8, {}, "ext2");
  MOUNT_OR_SKIP(volume);
  IPod device(volume.path(), IIPod::DEVICE_TYPE_DISK);
  ASSERT_GT(device.getUsedTotalSpaceKB(), 0);
  plist_t params = plist_new_dict();
  plist_dict_set_item(params, "_PhysicalSize", plist_new_uint(2048));
  plist_dict_set_item(params, "_FreeSize", plist_new_uint(1024));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "Params", params);
  const std::string message = testsupport::binaryPlist(top);
  plist_free(top);
  device.setAssetMetrics(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size()));
  EXPECT_EQ(device.getUsedTotalSpaceKB(), 2);
  EXPECT_EQ(device.getUsedFreeSpaceKB(), 1);
  EXPECT_EQ(device.getUsedSize(0), 1);
}

// The fake SCSI device is asked for the volume's description while the
// reader is at it; the hook runs just before, once.
class HookedTransport : public scsitest::FakeScsiTransport {
 public:
  std::function<void()> hook;
  std::vector<ScsiVolume> mountedVolumes() override {
    if (hook) {
      std::function<void()> once;
      once.swap(hook);
      once();
    }
    return FakeScsiTransport::mountedVolumes();
  }
};

class VolumeChanged : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    path = dir.path() + "/IPOD";
    transport = std::make_shared<HookedTransport>();
    // The first volume holds no description file: the device is asked over
    // SCSI, and answers as the classic does.
    device = transport->addDevice("sdz", path.toStdString());
    scsitest::serveText(*device, testsupport::dataBytes("sysinfo/classic_6g.SysInfoExtended.plist").toStdString());
    setScsiTransport(transport);
  }
  void TearDown() override { setScsiTransport(nullptr); }

  testsupport::TempDir dir;
  QString path;
  std::shared_ptr<HookedTransport> transport;
  std::shared_ptr<scsitest::FakeDevice> device;
};

TEST_F(VolumeChanged, AVolumeUnmountedWhileItIsReadGivesNoDescription) {
  testsupport::LoopMount volume(path, {"iPod_Control/Device"}, 8, {}, "ext2");
  MOUNT_OR_SKIP(volume);
  // Detached lazily, as `umount -l` does: what is open stays readable, and
  // the path shows the folder beneath.
  bool detached = false;
  transport->hook = [&] { detached = ::umount2(path.toUtf8().constData(), MNT_DETACH) == 0; };
  testsupport::LogCapture log;
  const DiskDescription d = readDiskDescription(path);
  ASSERT_TRUE(detached);
  EXPECT_FALSE(device->commands.empty());  // the device was asked, and answered
  EXPECT_FALSE(d.found());
  EXPECT_TRUE(d.infos.isEmpty());  // neither the classic's entries nor the folder's file system
  EXPECT_TRUE(d.xml.isEmpty());
  ASSERT_EQ(d.attempts.size(), 3);
  for (const DiskDescriptionAttempt& a : d.attempts) EXPECT_EQ(a.status, DISK_DESCRIPTION_VOLUME_CHANGED);
  EXPECT_TRUE(log.contains("IPOD", 1,
                           "the volume at " + path.toStdString() +
                               " was unmounted while its description was read: the description is discarded"));
  volume.unmount();
}

TEST_F(VolumeChanged, AVolumeReplacedWhileItIsReadIsReadAgain) {
  testsupport::LoopMount first(path, {"iPod_Control/Device"}, 8, {}, "ext2");
  MOUNT_OR_SKIP(first);
  // Another iPod takes its place: a nano describing itself in a file.
  std::unique_ptr<testsupport::LoopMount> second;
  transport->hook = [&] {
    ::umount2(path.toUtf8().constData(), MNT_DETACH);
    second = std::make_unique<testsupport::LoopMount>(
        path, QStringList(), 8,
        QMap<QString, QByteArray>{{"iPod_Control/Device/SysInfoExtended",
                                   testsupport::dataBytes("sysinfo/nano_7g.SysInfoExtended.plist")}},
        "ext2", "NANO");
  };
  testsupport::LogCapture log;
  const DiskDescription d = readDiskDescription(path);
  ASSERT_TRUE(second && second->mounted()) << (second ? second->skipReason().toStdString() : "");
  EXPECT_EQ(d.sourceText(), "SysInfoExtended");
  EXPECT_EQ(text(d, "SerialNumber"), "DCYN90RWF0GR");  // the nano's, not the classic's
  EXPECT_EQ(text(d, "DeviceName"), "NANO");
  EXPECT_EQ(text(d, "VolumeFormat"), "FAT32");  // as the nano says
  EXPECT_TRUE(log.contains("IPOD", 1,
                           "the volume at " + path.toStdString() +
                               " changed while its description was read: reading it again"));
  second.reset();
}

}  // namespace
