// SPDX-License-Identifier: LGPL-2.1-or-later
// The volume scanner, driven through a scripted volume source.
#include "scanner_fixture.h"

#include <atomic>
#include <thread>

using testsupport::RecordedEvent;
using testsupport::RecordingListener;

namespace {

class Scanner : public ScannerFixture {
 protected:
  // Several passes run in this time; used only where nothing must happen.
  void letPassesRun() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
};

}  // namespace

TEST_F(Scanner, NewVolumeWithIPodControlArrivesAndLeaves) {
  const QString path = volumeWithDevice("IPOD");
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({path});
  ASSERT_TRUE(listener.waitForCount(2));
  const auto arrived = listener.events();
  IIPod* d = arrived[0].device;
  EXPECT_EQ(arrived, (std::vector<RecordedEvent>{{IPOD_EVENT_ARRIVING, d}, {IPOD_EVENT_CONNECTED, d}}));
  EXPECT_EQ(d->getMountPoint(), path);
  EXPECT_EQ(d->getDeviceType(), IIPod::DEVICE_TYPE_DISK);

  volumes.source().set({});
  ASSERT_TRUE(listener.waitForCount(4));
  const auto all = listener.events();
  EXPECT_EQ(all[2], (RecordedEvent{IPOD_EVENT_REMOVING, d}));
  EXPECT_EQ(all[3], (RecordedEvent{IPOD_EVENT_REMOVED, d}));
  // The device leaves the list right after its last event.
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodCount() == 0; }));
}

TEST_F(Scanner, AFileNamedIPodControlCounts) {
  dir.writeFile("SHUFFLE/iPod_Control", "not a folder");
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({dir.path() + "/SHUFFLE"});
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
}

TEST_F(Scanner, VolumeIsTestedOnceWhileMountedAndAgainAfterARemount) {
  testsupport::LogCapture log;
  const QString path = dir.mkdir("LATE");
  const std::string tested = "no iPod_Control at " + path.toStdString();
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({path});
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.count(tested) == 1; }));
  volumes.source().set({path});
  ASSERT_TRUE(testsupport::waitUntil([&] { return volumes.source().readsSinceSet() >= 1; }));
  dir.mkdir("LATE/iPod_Control");  // appears while the volume stays mounted
  letPassesRun();
  EXPECT_TRUE(listener.events().empty()) << "a mounted volume must not be tested again";
  EXPECT_EQ(log.count(tested), 1u);

  volumes.source().set({});  // unmounted: nothing was listed, nothing raised
  letPassesRun();
  EXPECT_TRUE(listener.events().empty());
  volumes.source().set({path});  // mounted again: tested again
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
}

TEST_F(Scanner, TwoVolumesGoneAtOnceLeaveInFirstSeenOrder) {
  const QString first = volumeWithDevice("FIRST");
  const QString second = volumeWithDevice("SECOND");
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({first});
  ASSERT_TRUE(listener.waitForCount(2));
  volumes.source().set({second, first});
  ASSERT_TRUE(listener.waitForCount(4));
  IIPod* a = listener.events()[0].device;
  IIPod* b = listener.events()[2].device;
  listener.clear();

  volumes.source().set({});
  ASSERT_TRUE(listener.waitForCount(4));
  EXPECT_EQ(listener.events(), (std::vector<RecordedEvent>{{IPOD_EVENT_REMOVING, a},
                                                             {IPOD_EVENT_REMOVED, a},
                                                             {IPOD_EVENT_REMOVING, b},
                                                             {IPOD_EVENT_REMOVED, b}}));
}

TEST_F(Scanner, AVolumeThatVanishedBeforeItsTestIsIgnored) {
  // Listed by the source but already gone from the file system.
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({dir.path() + "/GONE"});
  letPassesRun();
  volumes.source().set({});
  letPassesRun();
  EXPECT_TRUE(listener.events().empty());
}

TEST_F(Scanner, StartingTwiceKeepsOneScannerThread) {
  testsupport::LogCapture log;
  ASSERT_TRUE(medium->startIPodDetect());
  ASSERT_TRUE(medium->startIPodDetect());
  EXPECT_EQ(log.count("started the thread"), 1u);
  const QString path = volumeWithDevice("IPOD");
  volumes.source().set({path});
  ASSERT_TRUE(listener.waitForCount(2));
  letPassesRun();
  EXPECT_EQ(listener.events().size(), 2u);
}

TEST_F(Scanner, IdlePassesDoNotReReadTheVolumeList) {
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({dir.mkdir("A")});
  ASSERT_TRUE(testsupport::waitUntil([&] { return volumes.source().reads() >= 1; }));
  letPassesRun();
  const int reads = volumes.source().reads();
  letPassesRun();
  EXPECT_EQ(volumes.source().reads(), reads);
}

TEST_F(Scanner, StopWithoutStartAndStopFromInsideAListener) {
  medium->stopDetect();  // never started: returns at once
  const QString path = volumeWithDevice("IPOD");
  std::atomic<bool> stoppedInside{false};
  listener.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_CONNECTED && !stoppedInside) {
      medium->addIpodToList(d);
      medium->stopDetect();  // on the scanner thread itself
      stoppedInside = true;
    }
  };
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({path});
  ASSERT_TRUE(testsupport::waitUntil([&] { return stoppedInside.load(); }));
  EXPECT_EQ(medium->getIPodCount(), 0u);

  // A new scanner starts afterwards and sees the volume afresh.
  listener.hook = [this](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
  };
  listener.clear();
  ASSERT_TRUE(medium->startIPodDetect());
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
}

TEST_F(Scanner, HostStopsWhileAListenerOnTheScannerThreadStopsToo) {
  // The host's stopDetect waits for the scanner thread, whose listener calls
  // stopDetect as well: neither may wait for the other.
  const QString path = volumeWithDevice("IPOD");
  std::atomic<bool> inListener{false}, release{false};
  listener.hook = [&](IPod_Event_Type e, IIPod*) {
    if (e != IPOD_EVENT_CONNECTED) return;
    inListener = true;
    while (!release) std::this_thread::yield();
    medium->stopDetect();
  };
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({path});
  ASSERT_TRUE(testsupport::waitUntil([&] { return inListener.load(); }));
  std::thread host([&] { medium->stopDetect(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the host block in its stop
  release = true;
  host.join();  // a deadlock would hang here (and time the test out)
}

TEST_F(Scanner, TheHostsStopReturnsOnlyOnceTheListenerUnderWayHasReturned) {
  // The stop wakes on the thread's own acknowledgement: it neither returns
  // while the thread is still in a listener nor misses the thread's end
  // (a lost wake-up would hang here and time the test out).
  const QString path = volumeWithDevice("IPOD");
  std::atomic<bool> inListener{false}, release{false}, listenerDone{false}, stopped{false};
  std::atomic<bool> doneBeforeStop{false};
  listener.hook = [&](IPod_Event_Type e, IIPod*) {
    if (e != IPOD_EVENT_CONNECTED) return;
    inListener = true;
    while (!release) std::this_thread::yield();
    listenerDone = true;
  };
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({path});
  ASSERT_TRUE(testsupport::waitUntil([&] { return inListener.load(); }));
  std::thread host([&] {
    medium->stopDetect();
    doneBeforeStop = listenerDone.load();
    stopped = true;
  });
  letPassesRun();
  EXPECT_FALSE(stopped) << "the stop returned while the scanner thread was in a listener";
  release = true;
  host.join();
  EXPECT_TRUE(doneBeforeStop);
}

TEST(ScannerShutdown, UninitializeWhileTheScannerRunsStopsIt) {
  testsupport::ScopedVolumeSource volumes;
  testsupport::TempDir dir;
  RecordingListener listener;
  Initialize_Corvane();
  GetIPodMedium()->registerIPodListener(&listener);
  ASSERT_TRUE(GetIPodMedium()->startIPodDetect());
  Uninitialize_Corvane();
  // The scanner is gone: a volume appearing now reaches nobody.
  dir.mkdir("IPOD/iPod_Control");
  volumes.source().set({dir.path() + "/IPOD"});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(listener.events().empty());
}

TEST(MountedVolumes, AppendsToTheCallersList) {
  testsupport::ScopedVolumeSource volumes;
  QStringList list{"/already/there"};
  EXPECT_EQ(get_mounted_volumes(list), 0);
  EXPECT_EQ(list, QStringList{"/already/there"});
  volumes.source().set({"/media/A", "/run/media/u/B C"});
  EXPECT_EQ(get_mounted_volumes(list), 2);
  EXPECT_EQ(list, (QStringList{"/already/there", "/media/A", "/run/media/u/B C"}));
}

TEST_F(Scanner, AStormOfChangesEndsInTheLatestList) {
  // Changes faster than the scanner reads: whatever it coalesced, every
  // arrival it announced is matched by a removal, and the end state is the
  // last list.
  const QString a = volumeWithDevice("A");
  const QString b = volumeWithDevice("B");
  ASSERT_TRUE(medium->startIPodDetect());
  for (int i = 0; i < 500; ++i) volumes.source().set(i % 2 ? QStringList{a} : QStringList{b});
  volumes.source().set({a});
  ASSERT_TRUE(testsupport::waitUntil([&] {
    return medium->getIPodCount() == 1 && medium->getIPodByMountPoint(a) != nullptr;
  }));
  volumes.source().set({});
  ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodCount() == 0; }));
  letPassesRun();
  size_t arrived = 0, removed = 0;
  for (const RecordedEvent& e : listener.events()) {
    if (e.event == IPOD_EVENT_ARRIVING) ++arrived;
    if (e.event == IPOD_EVENT_REMOVED) ++removed;
  }
  EXPECT_GE(arrived, 1u);
  EXPECT_EQ(arrived, removed);
}
