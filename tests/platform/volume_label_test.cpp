// SPDX-License-Identifier: LGPL-2.1-or-later
// Volume labels from udev's record of a block device, on canned udev data
// folders; without a record (and without the device's sysfs entry) there is
// no label.
#include "volume_label.h"

#include "test_support.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(volumeLabel(8, 17, roots), c.label);
    EXPECT_EQ(volumeLabel(8, 18, roots), "");  // another device: no record
  }
  // Device number 0 is no block device (tmpfs, FUSE).
  EXPECT_EQ(volumeLabel(0, 17), "");
}
