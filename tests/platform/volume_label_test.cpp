// SPDX-License-Identifier: LGPL-2.1-or-later
// Volume labels from udev's record of a block device, on canned udev data
// folders; without a record (and without the device's sysfs entry) there is
// no label.
#include "volume_label.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <string>

using zephlin::linuxplat::volumeLabel;
using zephlin::linuxplat::VolumeLabelRoots;

TEST(VolumeLabel, TakenFromUdevsRecordOfTheDevice) {
  struct Case {
    const char* record;
    const char* label;
  };
  const Case cases[] = {
      // The escaped form keeps what the plain one replaces with '_'.
      {"S:disk/by-label/My\\x20iPod\nE:ID_FS_LABEL=My_iPod\nE:ID_FS_LABEL_ENC=My\\x20iPod\\x27s\n", "My iPod's"},
      {"E:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=NANO\n", "NANO"},
      {"E:ID_FS_LABEL_ENC=IPOD\\x20\\x20\\x20\n", "IPOD"},  // FAT pads labels with blanks
      {"E:ID_FS_LABEL_ENC=caf\\xc3\\xa9\\x2\n", "caf\xC3\xA9\\x2"},  // a cut escape stays as it is
      {"E:ID_FS_TYPE=vfat\nXE:ID_FS_LABEL=NOT\n", ""},  // no label
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    testsupport::TempDir dir;
    dir.writeFile("udev/b8:17", c.record);
    VolumeLabelRoots roots;
    roots.udevData = (dir.path() + "/udev").toStdString();
    roots.sysfs = (dir.path() + "/sys").toStdString();  // holds nothing: no superblock to read
    EXPECT_EQ(volumeLabel(8, 17, "vfat", roots), c.label);
    EXPECT_EQ(volumeLabel(8, 18, "vfat", roots), "");  // another device: no record
  }
  // Device number 0 is no block device (tmpfs, FUSE).
  EXPECT_EQ(volumeLabel(0, 17, ""), "");
}

namespace {

// Makes a file-system image of `type` labelled `label` (none when empty);
// false when the mkfs program is not installed.
bool makeImage(const QString& path, const QString& type, const QString& label) {
  QFile image(path);
  if (!image.open(QIODevice::WriteOnly) || !image.resize(8 * 1024 * 1024)) return false;
  image.close();
  QStringList args;
  if (type == "vfat") {
    if (!label.isEmpty()) args << "-n" << label;
  } else {
    args << "-q" << "-F";
    if (!label.isEmpty()) args << "-L" << label;
  }
  QProcess mkfs;
  mkfs.start("mkfs." + type, args << path);
  return mkfs.waitForFinished(30000) && mkfs.exitStatus() == QProcess::NormalExit && mkfs.exitCode() == 0;
}

}  // namespace

// The type the kernel names only decides what libblkid looks for first: a
// name it does not know, a family's name (statfs says "ext4" for every ext
// file system) or a wrong one gives the same label as the right one.
TEST(VolumeLabel, TheMountedTypeGuidesTheSuperblockProbeButNeverChangesTheLabel) {
  struct Case {
    const char* fileSystem;
    const char* label;
  };
  const Case images[] = {{"ext2", "IPOD_EXT"}, {"vfat", "NANO"}, {"ext2", ""}};
  const char* hints[] = {"", "ext2", "ext4", "vfat", "msdos", "fuseblk"};
  testsupport::TempDir dir;
  for (const Case& c : images) {
    const QString path = dir.path() + "/" + c.fileSystem + c.label + ".img";
    if (!makeImage(path, c.fileSystem, c.label)) GTEST_SKIP() << "mkfs." << c.fileSystem << " is not there";
    for (const char* hint : hints) {
      SCOPED_TRACE(std::string(c.fileSystem) + " '" + c.label + "' as " + hint);
      EXPECT_EQ(zephlin::linuxplat::superblockLabel(path.toStdString(), hint), c.label);
    }
  }
  // Nothing that libblkid knows: no label, whatever the type.
  const QString zeros = dir.writeFile("zeros.img", QByteArray(1024 * 1024, '\0'));
  for (const char* hint : hints) EXPECT_EQ(zephlin::linuxplat::superblockLabel(zeros.toStdString(), hint), "");
}
