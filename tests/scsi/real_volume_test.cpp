// SPDX-License-Identifier: LGPL-2.1-or-later
// The query on the system's own transport: a real loop-mounted volume, which
// has no SCSI device behind it, and names the system does not have.
#include "loop_mount.h"
#include "std_capture.h"
#include "test_support.h"

#include <zephlin/zephlin.h>
#include <zephlin/testing.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Reaches the system transport's registry (the base class's own lookups).
class SystemRegistry : public ScsiTransport {
 public:
  // Refuses each open with ENODEV, so this object serves lookups only and hands out no channel.
  std::unique_ptr<ScsiChannel> open(const std::string&, int& error) override {
    error = ENODEV;
    return nullptr;
  }
};

TEST(RealVolumeQuery, LoopMountedVolumeIsFoundButHasNoScsiTaskInterface) {
  // The query calls below take no transport argument, so the choice has to be made before them.
  setScsiTransport(nullptr);
  // Declared before the mount so that it is destroyed after it.
  testsupport::TempDir dir;
  const QString mountPoint = dir.path() + "/IPOD volume";
  testsupport::LoopMount volume(mountPoint, {"iPod_Control/Device"});
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a test volume: " << volume.skipReason().toStdString();

  SystemRegistry registry;
  std::string deviceName;
  for (const ScsiVolume& v : registry.mountedVolumes())
    if (v.rootPath == mountPoint.toStdString()) deviceName = v.deviceName;
  // With no matching volume the name stays empty, and comparing "" with "loop" is nonzero, so this
  // also fails when the mount was not found; "loop0" passes.
  ASSERT_EQ(deviceName.compare(0, 4, "loop"), 0) << deviceName;
  std::vector<unsigned int> entries;
  ASSERT_EQ(registry.findEntries(deviceName, entries), 0);
  // Guards the uses of entries[0] below.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(registry.taskNode(entries[0]).empty());
  std::vector<unsigned int> parents;
  EXPECT_EQ(registry.parents(entries[0], parents), 0);

  {
    scsitest::QueryLog capture;
    char* path = GetiPodInfoPlistByVolume(mountPoint.toUtf8().constData());
    EXPECT_EQ(path, nullptr);
    // Null when the check above holds, so this also exercises releasing a null result.
    freexmldata(path);
    EXPECT_EQ(ProbeNearby(entries[0]), 0u);
    EXPECT_FALSE(isValidiPodDevice(entries[0]));
    EXPECT_EQ(GetiPodInfoPlistByServiceID(entries[0]), nullptr);
  }
  EXPECT_TRUE(volume.unmount());
}

TEST(RealVolumeQuery, UnknownAndMalformedNamesFindNoDevice) {
  setScsiTransport(nullptr);
  // "sdzz9" is well formed but absent. Joined to /sys/block, "../block/loop0" would lead back to
  // loop0 and "loop0/queue" to a folder inside it, so existence alone cannot rule these out.
  for (const char* name : {"sdzz9", "..", ".", "../block/loop0", "loop0/queue"}) {
    // A writable, null-terminated copy, since the literal is const.
    std::string copy(name);
    // Fresh for each name, so an earlier name's message cannot satisfy the check.
    scsitest::QueryLog capture;
    EXPECT_EQ(GetiPodInfoPlistByDeviceID(&copy[0]), nullptr) << name;
    EXPECT_NE(capture.text().find("IOServiceGetMatchingServices returned a NULL iterator\n"), std::string::npos)
        << name << ": " << capture.text();
  }
  EXPECT_EQ(GetiPodInfoPlistByVolume("/no/such/volume"), nullptr);
}

}  // namespace
