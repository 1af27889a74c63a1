// SPDX-License-Identifier: LGPL-2.1-or-later
// Mobile devices through the manager on the libimobiledevice backend: the
// real libimobiledevice and libusbmuxd clients talk to the usbmuxd and
// device stand-in, and the host sees the manager's events.
#include "imobiledevice_backend.h"
#include "peer_environment.h"
#include "recovery_peer.h"
#include "test_peer.h"
#include "test_support.h"

#include <mobilebridge/backend.h>
#include <mobilebridge/bridge.h>
#include <zephlin/file_helpers.h>
#include <zephlin/sync_lock.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char kUdid[] = "00008030-001a2b3c4d5e6f70";

plist_t text(const char* value) { return plist_new_string(value); }

testpeer::Device phone(const char* version, const char* pairError) {
  testpeer::Device device = testpeer::phone(version);
  device.pairError = pairError;
  return device;
}

class ManagerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpeer::clearPairRecords();
    peer = std::make_unique<testpeer::Peer>(testpeer::peerDirectory());
    ASSERT_TRUE(peer->start());
    recovery = std::make_shared<testpeer::RecoveryPeer>();
    mobilebridge::ImobiledeviceOptions options;
    options.recovery = recovery;
    mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend(options));
    Initialize_Corvane();
    medium = GetIPodMedium();
    ASSERT_NE(medium, nullptr);
    listener.hook = [this](IPod_Event_Type event, IIPod* device) {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      if (event == IPOD_EVENT_DISCARDED)
        m_devices.erase(device);
      else if (device)
        m_devices.insert(device);
    };
    medium->registerIPodListener(&listener);
    ASSERT_TRUE(medium->startIPhoneDetect());
  }

  void TearDown() override {
    Uninitialize_Corvane();
    std::set<IIPod*> devices;
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      devices.swap(m_devices);
    }
    for (IIPod* device : devices) delete device;
    mobilebridge::setBackend(nullptr);
    peer.reset();
  }

  std::vector<int> codes() const {
    std::vector<int> out;
    for (IPod_Event_Type e : listener.codes()) out.push_back(static_cast<int>(e));
    return out;
  }

  // Waits until `count` events arrived and no more follow for a moment.
  bool settle(size_t count) {
    if (!listener.waitForCount(count, 30s)) return false;
    std::this_thread::sleep_for(200ms);
    return listener.codes().size() == count;
  }

  std::unique_ptr<testpeer::Peer> peer;
  std::shared_ptr<testpeer::RecoveryPeer> recovery;
  IIPodMedium* medium = nullptr;
  testsupport::RecordingListener listener;

 private:
  std::mutex m_devicesMutex;
  std::set<IIPod*> m_devices;
};

TEST_F(ManagerEndToEndTest, PasscodeLockedDeviceIsReadNotPairedAndLeaves) {
  peer->attach(phone("6.1.3", "PasswordProtected"));
  ASSERT_TRUE(settle(2)) << "events so far: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIR_LOCKED}));
  IIPod* device = listener.events()[0].device;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(listener.events()[1].device, device);

  // The lockdown values read before pairing answer the identity getters.
  EXPECT_EQ(device->getName(), QString("Peer Phone"));
  EXPECT_EQ(device->getSoftwareVersion(), QString("6.1.3"));
  EXPECT_EQ(device->getProductType(), QString("iPhone6,1"));
  EXPECT_EQ(device->getMountPoint(), QString(kUdid));
  EXPECT_EQ(device->getAllDeviceInfos().value("BatteryCurrentCapacity").value, QString("80"));
  EXPECT_FALSE(peer->hasPairRecord(kUdid));

  peer->detach(kUdid);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DISCONNECTED, 30s));
  const auto events = listener.events();
  auto disconnected = std::find_if(events.begin(), events.end(),
                                   [](const testsupport::RecordedEvent& e) { return e.event == IPOD_EVENT_DISCONNECTED; });
  ASSERT_NE(disconnected, events.end());
  EXPECT_EQ(disconnected->device, device);
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
}

struct PairingCase {
  const char* version;
  const char* deviceAnswer;
  IPod_Event_Type event;
};

TEST_F(ManagerEndToEndTest, FailedPairingEventFollowsTheAnswerAndTheVersion) {
  const PairingCase cases[] = {
      {"7.0.4", "PairingDialogResponsePending", IPOD_EVENT_PAIR_FAILED_V7},
      {"7.0.4", "PasswordProtected", IPOD_EVENT_PAIR_FAILED_V7},
      {"6.1.3", "PairingDialogResponsePending", IPOD_EVENT_PAIR_FAILED},
      {"6.1.3", "PasswordProtected", IPOD_EVENT_PAIR_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.deviceAnswer);
    listener.clear();
    peer->attach(phone(c.version, c.deviceAnswer));
    ASSERT_TRUE(settle(2)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, c.event}));
    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DISCONNECTED, 30s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
  }
}

TEST_F(ManagerEndToEndTest, PairedDeviceIsAnnouncedOpenedAndListensForChanges) {
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone("7.0.4", "");
  plist_t reply = plist_new_dict();
  plist_dict_set_item(reply, "Status", text("Complete"));
  plist_t list = plist_new_array();
  plist_t app = plist_new_dict();
  plist_dict_set_item(app, "CFBundleIdentifier", text("com.example.peer"));
  plist_dict_set_item(app, "CFBundleName", text("Peer"));
  plist_array_append_item(list, app);
  plist_dict_set_item(reply, "CurrentList", list);
  device.browseReplies.push_back(reply);
  peer->attach(std::move(device));

  ASSERT_TRUE(settle(4)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                       IPOD_EVENT_CONNECTED}));
  IIPod* listed = medium->getIPodByMountPoint(QString(kUdid));
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->getSoftwareVersion(), QString("7.0.4"));
  EXPECT_TRUE(listed->getAllAppInfos().contains("com.example.peer"));
  EXPECT_EQ(peer->observedNotifications(),
            (std::vector<std::string>{"com.apple.mobile.application_installed",
                                      "com.apple.mobile.application_uninstalled",
                                      "com.apple.mobile.lockdown.disk_usage_changed",
                                      "com.apple.mobile.lockdown.device_name_changed"}));
  // A forwarded change reaches the manager's listener and raises nothing.
  peer->relay("com.apple.mobile.application_installed");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener.codes().size(), 4u);

  peer->detach(kUdid);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s));
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
}

TEST_F(ManagerEndToEndTest, HostStoresAFileServiceConnectionAndSyncsOverIt) {
  peer->setPairRecord(kUdid, "HOST-1");
  peer->putDirectory("/Photos");
  peer->putFile("/Photos/thumb.ithmb", "THUMBNAIL");
  peer->attach(phone("7.0.4", ""));
  ASSERT_TRUE(settle(4)) << "events: " << codes().size();
  auto* device = dynamic_cast<IPod*>(medium->getIPodByMountPoint(QString(kUdid)));
  ASSERT_NE(device, nullptr);
  _mobile_t* record = device->getMobileData();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->notifyConnection, 0u) << "the arrival started the notification proxy";

  // What a host does to reach the device's files.
  ASSERT_EQ(AMDeviceConnect(record->device), 0);
  ASSERT_EQ(AMDeviceStartSession(record->device), 0);
  uint32_t service = 0;
  plist_t name = text("com.apple.afc");
  ASSERT_EQ(AMDeviceStartService(record->device, name, &service), 0);
  plist_free(name);
  ASSERT_EQ(AFCConnectionOpen(service, 0, &record->afcHandle), 0);
  AMDeviceStopSession(record->device);
  AMDeviceDisconnect(record->device);

  EXPECT_EQ(mobile_direxists("/Photos", record), 1);
  EXPECT_EQ(mobile_fileexists("/Photos/thumb.ithmb", record), 1);
  EXPECT_EQ(mobile_fileexists("/Photos/none", record), 0);
  EXPECT_EQ(mobile_mkdir("/Photos/New", record), 1);
  char* buffer = nullptr;
  unsigned long size = 0;
  readFileMobile(record, "/Photos/thumb.ithmb", &buffer, &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, size), "THUMBNAIL");
  freexmldata(buffer);

  EXPECT_EQ(beginSync(record), 1);
  EXPECT_EQ(endSync(record), 1);
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer->postedNotifications().size() == 4; }));
  EXPECT_EQ(peer->postedNotifications(),
            (std::vector<std::string>{"com.apple.itunes-mobdev.syncWillStart",
                                      "com.apple.itunes-mobdev.syncLockRequest",
                                      "com.apple.itunes-mobdev.syncDidStart",
                                      "com.apple.itunes-mobdev.syncDidFinish"}));

  peer->holdLock(true);
  const int attemptsBefore = peer->lockAttempts();
  EXPECT_EQ(beginSync(record), 0) << "another client holds the lock";
  EXPECT_EQ(peer->lockAttempts() - attemptsBefore, 15);
  EXPECT_EQ(endSync(record), 1);
  AFCConnectionClose(record->afcHandle);
  record->afcHandle = nullptr;
}

TEST_F(ManagerEndToEndTest, RecoveryAndDfuDevicesGetTheirEventsAndRecoveryReboots) {
  recovery->plug(77, 0x1280);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_RECOVERY_CONNECTED));
  IIPod* device = listener.events()[0].device;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getECID(), 77u);
  EXPECT_EQ(medium->rebootDevice(device->recDevice()), 0);
  EXPECT_EQ(recovery->calls(), (std::vector<std::string>{"auto-boot 77 on", "reboot 77"}));

  recovery->plug(88, 0x1227);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DFU_CONNECTED));
  // libirecovery 1.0.0 reports both removals with mode 0.
  recovery->unplug(77);
  recovery->unplug(88);
  ASSERT_TRUE(settle(4));
  // Two devices' events keep no order between them.
  auto seen = codes();
  std::sort(seen.begin() + 2, seen.end());
  EXPECT_EQ(seen, (std::vector<int>{IPOD_EVENT_RECOVERY_CONNECTED, IPOD_EVENT_DFU_CONNECTED,
                                    IPOD_EVENT_DFU_DISCONNECTED, IPOD_EVENT_RECOVERY_DISCONNECTED}));

  // The same device plugged in again is a new arrival, not "already present".
  recovery->plug(77, 0x1280);
  ASSERT_TRUE(settle(5));
  EXPECT_EQ(codes().back(), IPOD_EVENT_RECOVERY_CONNECTED);
}

}  // namespace

namespace {

TEST_F(ManagerEndToEndTest, TappingTrustRerunsTheArrivalOnTheSameObject) {
  peer->attach(phone("12.4", "PairingDialogResponsePending"));
  ASSERT_TRUE(settle(2)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIR_FAILED_V7}));
  IIPod* waiting = listener.events()[0].device;

  // usbmuxd pairs after the user taps "Trust" and reports it; no host call.
  peer->trust(kUdid);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 30s)) << "events: " << codes().size();
  const auto events = listener.events();
  const std::vector<int> rest = [&] {
    std::vector<int> out;
    for (size_t i = 2; i < events.size(); ++i) out.push_back(static_cast<int>(events[i].event));
    return out;
  }();
  EXPECT_EQ(rest, (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                    IPOD_EVENT_CONNECTED}));
  for (size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i].device, waiting) << "the same object";
  EXPECT_EQ(medium->getIPodByMountPoint(QString(kUdid)), waiting);
}

}  // namespace
