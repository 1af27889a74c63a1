// SPDX-License-Identifier: LGPL-2.1-or-later
// A disk-mode iPod on a real mount: a loop-mounted image with an
// "iPod_Control" folder under /run/media reaches the listener through the
// system's mount table.
#include "loop_mount.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using testsupport::RecordedEvent;

TEST(RealMount, LoopMountedIPodArrivesAndLeaves) {
  setVolumeSource(nullptr);  // the system's mount table
  Initialize_Corvane();
  auto* medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
  testsupport::RecordingListener listener;
  listener.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
  };
  medium->registerIPodListener(&listener);
  ASSERT_TRUE(medium->startIPodDetect());

  const QString mountPoint = QString("/run/media/zephlin-test-%1/My iPod").arg(::getpid());
  IIPod* device = nullptr;
  {
    testsupport::LoopMount volume(mountPoint, {"iPod_Control/Device"});
    if (!volume.mounted()) {
      medium->stopDetect();
      Uninitialize_Corvane();
      GTEST_SKIP() << "cannot mount a test volume: " << volume.skipReason().toStdString();
    }
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 2u);
    device = events[0].device;
    EXPECT_EQ(events, (std::vector<RecordedEvent>{{IPOD_EVENT_ARRIVING, device}, {IPOD_EVENT_CONNECTED, device}}));
    EXPECT_EQ(device->getMountPoint(), mountPoint);  // the space comes out as mounted
    // The listener lists the device after the event is recorded.
    EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(mountPoint) == device; }));

    ASSERT_TRUE(volume.unmount());
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED));
  }
  const auto events = listener.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], (RecordedEvent{IPOD_EVENT_REMOVING, device}));
  EXPECT_EQ(events[3], (RecordedEvent{IPOD_EVENT_REMOVED, device}));
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodCount() == 0; }));

  medium->stopDetect();
  medium->deleteIPod(&device);
  Uninitialize_Corvane();
  ::rmdir(QString("/run/media/zephlin-test-%1").arg(::getpid()).toLocal8Bit().constData());
}
