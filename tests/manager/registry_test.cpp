// SPDX-License-Identifier: LGPL-2.1-or-later
// The device registry: adding, listing, finding, removing and deleting
// devices, with the events each step raises.
#include "test_support.h"

#include <gtest/gtest.h>

using testsupport::RecordedEvent;
using testsupport::RecordingListener;

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    Initialize_Corvane();
    medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
    ASSERT_NE(medium, nullptr);
    medium->registerIPodListener(&collector);
    medium->registerIPodListener(&listener);
  }
  void TearDown() override {
    // The host owns the devices: destroy every one that was announced.
    collector.deleteAll(medium);
    Uninitialize_Corvane();
  }
  // Adds a disk-mode device for `path` and gives the object announced for it.
  IIPod* addDisk(const QString& path) {
    const size_t before = listener.events().size();
    medium->addIPodByMountPoint(path, IIPod::DEVICE_TYPE_DISK, nullptr);
    const auto events = listener.events();
    return events.size() > before ? events[before].device : nullptr;
  }

  IPodMedium* medium = nullptr;
  testsupport::DeviceCollector collector;
  RecordingListener listener;
};

}  // namespace

TEST_F(Registry, InvalidAddsCreateAndRaiseNothing) {
  medium->addIPodByMountPoint("", IIPod::DEVICE_TYPE_DISK, nullptr);
  medium->addIPodByMountPoint("/media/x", IIPod::DEVICE_TYPE_MOBILE, nullptr);
  medium->addIPodByMountPoint("/media/x", static_cast<IIPod::EnumDeviceType>(5), nullptr);
  EXPECT_FALSE(medium->addIPod(nullptr));
  EXPECT_TRUE(listener.events().empty());
  EXPECT_EQ(medium->getIPodCount(), 0u);
}

TEST_F(Registry, AddingAnnouncesAndOpensButDoesNotList) {
  IIPod* d = addDisk("/media/IPOD");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(listener.events(), (std::vector<RecordedEvent>{{IPOD_EVENT_ARRIVING, d}, {IPOD_EVENT_CONNECTED, d}}));
  EXPECT_EQ(d->getDeviceType(), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(d->getMountPoint(), "/media/IPOD");

  // Not listed yet: unknown to lookups and to removal.
  EXPECT_EQ(medium->getIPodByMountPoint("/media/IPOD"), nullptr);
  EXPECT_FALSE(medium->removeIPodByMountPoint("/media/IPOD"));
  EXPECT_EQ(listener.events().size(), 2u);

  // A second add for the unlisted path makes a second device.
  IIPod* twin = addDisk("/media/IPOD");
  ASSERT_NE(twin, nullptr);
  EXPECT_NE(twin, d);

  // Once listed, the path is known and a further add does nothing.
  medium->addIpodToList(d);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/IPOD"), d);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/ipod"), nullptr);  // exact, case-sensitive
  const size_t before = listener.events().size();
  medium->addIPodByMountPoint("/media/IPOD", IIPod::DEVICE_TYPE_DISK, nullptr);
  EXPECT_EQ(listener.events().size(), before);
}

TEST_F(Registry, AddingAMobileRecordMakesAMobileDevice) {
  _mobile_t record{};
  record.device = reinterpret_cast<am_device*>(0x51);
  medium->addIPodByMountPoint("ignored", IIPod::DEVICE_TYPE_MOBILE, &record);
  const auto events = listener.events();
  ASSERT_EQ(events.size(), 2u);
  IIPod* d = events[0].device;
  EXPECT_EQ(events[0].event, IPOD_EVENT_ARRIVING);
  EXPECT_EQ(d->getDeviceType(), IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(d->amDevice(), record.device);
  EXPECT_TRUE(d->getMountPoint().isEmpty());  // the path is not used

  medium->addIpodToList(d);
  EXPECT_EQ(medium->getIPodByAmdevice(record.device), d);
  EXPECT_EQ(medium->getIPodByAmdevice(reinterpret_cast<am_device*>(0x52)), nullptr);
}

TEST_F(Registry, ANullHandleFindsNoDevice) {
  // Disk-mode devices have neither handle: a null one must not name them.
  medium->addIpodToList(addDisk("/media/A"));
  ASSERT_EQ(medium->getIPodCount(), 1u);
  EXPECT_EQ(medium->getIPodByAmdevice(nullptr), nullptr);
  EXPECT_EQ(medium->getIPodByRecoverDevice(nullptr), nullptr);
}

TEST_F(Registry, LookupsByIndexAndRecoveryHandle) {
  IIPod* a = addDisk("/media/A");
  IIPod* b = addDisk("/media/B");
  medium->addIpodToList(a);
  medium->addIpodToList(b);
  IIPod* rec = new IPod(reinterpret_cast<am_recovery_device*>(0x77), IPOD_EVENT_RECOVERY_CONNECTED,
                        IIPod::DEVICE_TYPE_MOBILE);
  medium->addIpodToList(rec);
  EXPECT_EQ(medium->getIPodCount(), 3u);
  EXPECT_EQ(medium->getIPodByIndex(0), a);
  EXPECT_EQ(medium->getIPodByIndex(1), b);
  EXPECT_EQ(medium->getIPodByIndex(3), nullptr);
  EXPECT_EQ(medium->getIPodByRecoverDevice(reinterpret_cast<am_recovery_device*>(0x77)), rec);
  EXPECT_EQ(medium->getIPodByRecoverDevice(reinterpret_cast<am_recovery_device*>(0x78)), nullptr);
  medium->deleteIPod(&rec);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(medium->getIPodCount(), 2u);
}

TEST_F(Registry, RemovingAListedDeviceClosesItBetweenTheTwoEvents) {
  IIPod* d = addDisk("/media/IPOD");
  medium->addIpodToList(d);
  listener.clear();
  bool closedAtRemoving = true, closedAtRemoved = false;
  listener.hook = [&](IPod_Event_Type e, IIPod* dev) {
    if (e == IPOD_EVENT_REMOVING) closedAtRemoving = dev->isClosed();
    if (e == IPOD_EVENT_REMOVED) closedAtRemoved = dev->isClosed();
  };
  EXPECT_TRUE(medium->removeIPodByMountPoint("/media/IPOD"));
  listener.hook = nullptr;
  EXPECT_EQ(listener.events(), (std::vector<RecordedEvent>{{IPOD_EVENT_REMOVING, d}, {IPOD_EVENT_REMOVED, d}}));
  EXPECT_FALSE(closedAtRemoving);
  EXPECT_TRUE(closedAtRemoved);
  EXPECT_EQ(medium->getIPodCount(), 0u);
  EXPECT_EQ(d->getMountPoint(), "/media/IPOD");  // still alive
}

TEST_F(Registry, RemovingAnUnlistedOrUnknownDevice) {
  IIPod* d = addDisk("/media/IPOD");
  listener.clear();
  EXPECT_TRUE(medium->removeIPod(d));  // not listed: true, nothing raised, not closed
  EXPECT_TRUE(medium->removeIPod(nullptr));
  EXPECT_FALSE(d->isClosed());
  EXPECT_FALSE(medium->removeIPodByMountPoint("/nowhere"));
  EXPECT_FALSE(medium->removeIPodByIndex(medium->getIPodCount()));
  EXPECT_TRUE(listener.events().empty());
}

TEST_F(Registry, RemoveByIndexKeepsTheOrderOfTheRest) {
  IIPod* a = addDisk("/media/A");
  IIPod* b = addDisk("/media/B");
  IIPod* c = addDisk("/media/C");
  for (IIPod* d : {a, b, c}) medium->addIpodToList(d);
  EXPECT_TRUE(medium->removeIPodByIndex(1));
  EXPECT_EQ(medium->getIPodByIndex(0), a);
  EXPECT_EQ(medium->getIPodByIndex(1), c);
  medium->removeIPodFromList(a);  // no events
  EXPECT_EQ(medium->getIPodByIndex(0), c);
}

TEST_F(Registry, DeleteDestroysListedAndUnlistedDevices) {
  medium->deleteIPod(nullptr);
  IIPod* none = nullptr;
  medium->deleteIPod(&none);

  // Devices made here are not announced, so TearDown does not see them.
  IIPod* unlisted = new IPod(QString("/media/U"), IIPod::DEVICE_TYPE_DISK);
  medium->deleteIPod(&unlisted);
  EXPECT_EQ(unlisted, nullptr);

  IIPod* listed = new IPod(QString("/media/L"), IIPod::DEVICE_TYPE_DISK);
  medium->addIpodToList(listed);
  medium->deleteIPod(&listed);
  EXPECT_EQ(listed, nullptr);
  EXPECT_EQ(medium->getIPodCount(), 0u);
}

TEST_F(Registry, DeletedDeviceLeavesTheConnectFailedList) {
  IIPod* device = new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  medium->addConnectingInfo(device);
  IIPod* stale = device;
  medium->deleteIPod(&device);
  // Were the stale pointer still in the list, the retry would read the freed
  // object (the sanitizer build reports it).
  medium->retryConnect(stale);
}

TEST_F(Registry, StopDetectEmptiesTheListWithoutEventsOrDestruction) {
  IIPod* a = addDisk("/media/A");
  medium->addIpodToList(a);
  listener.clear();
  medium->stopDetect();
  EXPECT_EQ(medium->getIPodCount(), 0u);
  EXPECT_TRUE(listener.events().empty());
  EXPECT_EQ(a->getMountPoint(), "/media/A");  // the object is still valid
}

TEST_F(Registry, ListenerMayCallBackIntoTheManagerDuringEvents) {
  // Events are raised with no manager lock held: a listener that lists the
  // device and looks it up again must not deadlock.
  IIPod* found = nullptr;
  listener.hook = [&](IPod_Event_Type e, IIPod* dev) {
    if (e == IPOD_EVENT_CONNECTED) {
      medium->addIpodToList(dev);
      found = medium->getIPodByMountPoint(dev->getMountPoint());
    }
  };
  IIPod* d = addDisk("/media/IPOD");
  listener.hook = nullptr;
  EXPECT_EQ(found, d);
}

namespace {

// A device whose destruction reaches the manager, as a device closing its
// connections may when their last callbacks run.
class CallsBackOnDestruction : public IPod {
 public:
  CallsBackOnDestruction(IIPodMedium* medium, unsigned* countSeen)
      : IPod(QString("/media/CB"), IIPod::DEVICE_TYPE_DISK), m_medium(medium), m_countSeen(countSeen) {}
  ~CallsBackOnDestruction() override { *m_countSeen = m_medium->getIPodCount(); }

 private:
  IIPodMedium* m_medium;
  unsigned* m_countSeen;
};

TEST_F(Registry, DeleteDestroysTheDeviceWithTheListUnlocked) {
  IIPod* other = new IPod(QString("/media/O"), IIPod::DEVICE_TYPE_DISK);
  medium->addIpodToList(other);
  unsigned countSeen = 99;
  IIPod* device = new CallsBackOnDestruction(medium, &countSeen);
  medium->addIpodToList(device);
  // Destroyed under the list lock, the lookup in the destructor would block
  // on that lock for ever.
  medium->deleteIPod(&device);
  EXPECT_EQ(countSeen, 1u);  // already unlisted when destroyed; the other stays
  EXPECT_EQ(device, nullptr);
  medium->deleteIPod(&other);
}

}  // namespace

// Lookups by key answer from an index of the listed devices; whatever
// changes a key (setMontPoint, a mobile device's identifier arriving in its
// information, listing and unlisting) must show in the next lookup, and
// among devices with one key the first listed wins.
TEST_F(Registry, LookupsByKeyFollowEveryChangeOfTheListAndOfTheKeys) {
  IIPod* a = addDisk("/media/A");
  IIPod* b = addDisk("/media/B");
  medium->addIpodToList(a);
  medium->addIpodToList(b);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/A"), a);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/B"), b);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/C"), nullptr);

  dynamic_cast<IPod*>(b)->setMontPoint("/media/A");  // now two devices share a key
  EXPECT_EQ(medium->getIPodByMountPoint("/media/A"), a);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/B"), nullptr);
  medium->removeIPodFromList(a);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/A"), b);

  // A mobile device without a mount point of its own is keyed by its
  // identifier, which may arrive after it is listed; listed before the disk
  // device with the same key, it is the one found.
  auto* phone = new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  IIPod* phoneDevice = phone;
  medium->removeIPodFromList(b);
  medium->addIpodToList(phone);
  medium->addIpodToList(b);
  EXPECT_EQ(medium->getIPodByMountPoint("00008020ABCD"), nullptr);
  phone->insertAttribute("UniqueDeviceID", "00008020-ABCD");
  EXPECT_EQ(medium->getIPodByMountPoint("00008020ABCD"), phone);
  dynamic_cast<IPod*>(b)->setMontPoint("00008020ABCD");
  EXPECT_EQ(medium->getIPodByMountPoint("00008020ABCD"), phone);
  phone->setMontPoint("/media/P");
  EXPECT_EQ(medium->getIPodByMountPoint("00008020ABCD"), b);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/P"), phone);
  bool read = false;
  EXPECT_TRUE(medium->readIPodByMountPoint("/media/P", [&](IIPod* d) { read = d == phone; }));
  EXPECT_TRUE(read);
  medium->deleteIPod(&phoneDevice);
  EXPECT_EQ(medium->getIPodByMountPoint("/media/P"), nullptr);
  EXPECT_FALSE(medium->readIPodByMountPoint("/media/P", nullptr));
}
