// SPDX-License-Identifier: LGPL-2.1-or-later
// Mobile devices through the manager on the libimobiledevice backend: the
// real libimobiledevice and libusbmuxd clients talk to the usbmuxd and
// device stand-in, and the host sees the manager's events.
#include "imd_retry.h"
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
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The manager lists a phone under this identifier as its mount point, so the tests use it both to
// look the phone up and to detach it.
const char kUdid[] = "00008030-001a2b3c4d5e6f70";

// The caller owns the returned node until it is put into a dictionary or an array, which then
// frees it with itself.
plist_t text(const char* value) { return plist_new_string(value); }

// The pairing error is the phone's answer to a pairing request. An empty one lets the pairing
// succeed.
testpeer::Device phone(const char* version, const char* pairError) {
  testpeer::Device device = testpeer::phone(version);
  device.pairError = pairError;
  return device;
}

// A phone that pairs, under its own identifier and usbmuxd DeviceID.
testpeer::Device otherPhone(const char* udid, uint32_t muxId) {
  testpeer::Device device = phone("7.0.4", "");
  device.udid = udid;
  device.muxId = muxId;
  // The identifier is held twice, by the device entry and by the lockdown domain, and the two must
  // agree. Setting the key replaces the value that was there.
  plist_dict_set_item(device.defaultDomain, "UniqueDeviceID", text(udid));
  return device;
}

// Compares by content, since each element is a std::string, so the address of the item does not
// matter.
size_t countOf(const std::vector<std::string>& list, const char* item) {
  return static_cast<size_t>(std::count(list.begin(), list.end(), item));
}

class ManagerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testpeer::clearPairRecords();
    // The order matters: the peer runs and the backend is installed before startManager() begins
    // detection, which relies on both.
    peer = std::make_unique<testpeer::Peer>(testpeer::peerDirectory());
    ASSERT_TRUE(peer->start());
    // Shared with the backend through the options, so that a test can still plug and unplug
    // devices on the same object.
    recovery = std::make_shared<testpeer::RecoveryPeer>();
    mobilebridge::ImobiledeviceOptions options;
    options.recovery = recovery;
    mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend(options));
    // Keeps the set of objects the host has to delete. Events can come from a thread other than
    // the test's, hence the lock, and a set makes repeated events of one device harmless.
    listener.hook = [this](IPod_Event_Type event, IIPod* device) {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      // A discarded object is no longer the host's to delete. Leaving it in the set would make
      // deleteHeardDevices() delete it a second time.
      if (event == IPOD_EVENT_DISCARDED)
        m_devices.erase(device);
      else if (device)
        m_devices.insert(device);
    };
    startManager();
  }

  // The manager stops first, so that it raises no further events for objects being deleted. The
  // backend and the peer are still in place until that is done.
  void TearDown() override {
    Uninitialize_Corvane();
    deleteHeardDevices();
    mobilebridge::setBackend(nullptr);
    peer.reset();
  }

  // Starts the manager again on a backend with these options.
  void restartWith(mobilebridge::ImobiledeviceOptions options) {
    Uninitialize_Corvane();
    options.recovery = recovery;
    mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend(options));
    startManager();
  }

  // Also called by a test that has shut the manager down. The medium is fetched again each time
  // because the old pointer does not survive Uninitialize_Corvane().
  void startManager() {
    Initialize_Corvane();
    medium = GetIPodMedium();
    ASSERT_NE(medium, nullptr);
    // Registered before detection starts, or the first events of a phone already attached could be
    // missed.
    medium->registerIPodListener(&listener);
    ASSERT_TRUE(medium->startIPhoneDetect());
  }

  // What a host does once the manager has gone: it destroys every device
  // object it heard of and was not told was discarded.
  void deleteHeardDevices() {
    // The set is swapped out under the lock and the objects are deleted after it is released, so
    // no destructor runs with the mutex held. The swap also leaves the set empty, which makes a
    // second call, as from TearDown(), delete nothing.
    std::set<IIPod*> devices;
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      devices.swap(m_devices);
    }
    for (IIPod* device : devices) delete device;
  }

  // Plain integers compare directly with the expected lists and print readably when a check fails.
  std::vector<int> codes() const {
    std::vector<int> out;
    for (IPod_Event_Type e : listener.codes()) out.push_back(static_cast<int>(e));
    return out;
  }

  // The tests need this type for waitForDeviceWork(), which they use to let queued work finish
  // before checking that nothing happened.
  IPodMedium* manager() const { return static_cast<IPodMedium*>(medium); }

  // The events of one device object, in the order the host heard them.
  std::vector<int> codesFor(const IIPod* device) const {
    std::vector<int> out;
    for (const auto& e : listener.events())
      if (e.device == device) out.push_back(static_cast<int>(e.event));
    return out;
  }

  // Waits until `count` events arrived and no more follow for a moment.
  bool settle(size_t count) {
    // The count covers all events since the last clear(), not just new ones. A timeout fails, and
    // so does a surplus: settle(2) returns false if a third event comes within the 200 ms pause.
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
  // Guarded by m_devicesMutex, filled by the listener's hook and emptied by deleteHeardDevices().
  std::set<IIPod*> m_devices;
};

// A refused pairing must still leave a usable object: the host can read its identity, no pair
// record is stored, and the departure is reported for that same object.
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
  // A single copy is kept because the search needs both iterators from one vector, and the
  // listener may record more meanwhile.
  const auto events = listener.events();
  auto disconnected = std::find_if(events.begin(), events.end(),
                                   [](const testsupport::RecordedEvent& e) { return e.event == IPOD_EVENT_DISCONNECTED; });
  ASSERT_NE(disconnected, events.end());
  EXPECT_EQ(disconnected->device, device);
  // Polled, because the phone may still be listed at the moment the host hears of the disconnect.
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
}

struct PairingCase {
  const char* version;
  const char* deviceAnswer;
  IPod_Event_Type event;
};

// The answer alone does not decide the event. PasswordProtected means locked for 6.1.3 but the
// version 7 failure for 7.0.4, where both answers give the same event.
TEST_F(ManagerEndToEndTest, FailedPairingEventFollowsTheAnswerAndTheVersion) {
  const PairingCase cases[] = {
      {"7.0.4", "PairingDialogResponsePending", IPOD_EVENT_PAIR_FAILED_V7},
      {"7.0.4", "PasswordProtected", IPOD_EVENT_PAIR_FAILED_V7},
      {"6.1.3", "PairingDialogResponsePending", IPOD_EVENT_PAIR_FAILED},
      {"6.1.3", "PasswordProtected", IPOD_EVENT_PAIR_LOCKED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.deviceAnswer);
    // Without this, settle(2) would count the events of the previous round too.
    listener.clear();
    peer->attach(phone(c.version, c.deviceAnswer));
    ASSERT_TRUE(settle(2)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, c.event}));
    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DISCONNECTED, 30s));
    // The next round attaches a phone with the same identifier, so the old object must be out of
    // the list first.
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
  }
}

TEST_F(ManagerEndToEndTest, AReplyNestedTooDeepIsRefusedAndTheHostHearsItWasRefusedNotUnpaired) {
  // Each of the pairing's three replies in turn (the phone would pair
  // otherwise), and the session's that validates a paired phone. libplist
  // would recurse once per level on such a reply.
  const char* const replies[] = {"GetValue::DevicePublicKey", "GetValue::WiFiAddress", "Pair", "StartSession"};
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    listener.clear();
    const bool paired = std::string(reply) == "StartSession";
    const size_t pairsBefore = countOf(peer->lockdownRequests(), "Pair");
    if (paired) peer->setPairRecord(kUdid, "HOST-1");
    testpeer::Device device = phone(paired ? "17.5" : "7.0.4", "");
    const std::string request = std::string(reply).substr(0, std::string(reply).find(':'));
    device.lockdownReplies[reply] = testpeer::hostileReply(request, 200000, 1);
    peer->attach(std::move(device));
    ASSERT_TRUE(settle(2)) << "events: " << codes().size();
    // Not a pairing event: the device said nothing of its pairing, and the
    // host hears why the arrival fell short.
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR}));
    auto* waiting = dynamic_cast<IPod*>(listener.events()[0].device);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->getArrivalFailure(), QString("the device's answer was refused: too deeply nested"));
    EXPECT_EQ(peer->hasPairRecord(kUdid), paired);
    const auto requests = peer->lockdownRequests();
    EXPECT_EQ(countOf(requests, "Pair") - pairsBefore, std::string(reply) == "Pair" ? 1u : 0u)
        << "no Pair after a refused reply";
    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DISCONNECTED, 30s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
  }
}

TEST_F(ManagerEndToEndTest, PairedDeviceIsAnnouncedOpenedAndListensForChanges) {
  // Stored before the phone is attached, so that the arrival finds an existing pairing to use.
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone("7.0.4", "");
  // The app goes into the list, the list into the reply and the reply to the device. Each parent
  // takes over its node, so the test frees none of them.
  plist_t reply = plist_new_dict();
  // The status and the list share one reply, so a single message completes the browse.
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
  // There is no event to wait for when nothing should happen, so the test gives a wrong one time
  // to show up before it counts.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener.codes().size(), 4u);

  peer->detach(kUdid);
  // This is the last of the three departure events of a connected phone, after the disconnected
  // and removing events.
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s));
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
}

// Follows a host that opens its own file connection, stores it in the device's record, and then
// works through helpers that receive nothing but that record.
TEST_F(ManagerEndToEndTest, HostStoresAFileServiceConnectionAndSyncsOverIt) {
  peer->setPairRecord(kUdid, "HOST-1");
  peer->putDirectory("/Photos");
  peer->putFile("/Photos/thumb.ithmb", "THUMBNAIL");
  peer->attach(phone("7.0.4", ""));
  ASSERT_TRUE(settle(4)) << "events: " << codes().size();
  // getMobileData() is called on the concrete class. The cast gives null for any other
  // implementation, which the next check catches.
  auto* device = dynamic_cast<IPod*>(medium->getIPodByMountPoint(QString(kUdid)));
  ASSERT_NE(device, nullptr);
  _mobile_t* record = device->getMobileData();
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->notifyConnection, 0u) << "the arrival started the notification proxy";

  // What a host does to reach the device's files.
  ASSERT_EQ(AMDeviceConnect(record->device), 0);
  // The steps build on each other: a connection carries the session, and the session allows the
  // service to be started.
  ASSERT_EQ(AMDeviceStartSession(record->device), 0);
  uint32_t service = 0;
  plist_t name = text("com.apple.afc");
  ASSERT_EQ(AMDeviceStartService(record->device, name, &service), 0);
  plist_free(name);
  // The handle must be placed in the record, because the file and sync helpers below are given no
  // other way to the connection.
  ASSERT_EQ(AFCConnectionOpen(service, 0, &record->afcHandle), 0);
  // The file service has a connection of its own, so the session and the lockdown connection can
  // end here while the calls below go on working.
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
  // The string is built from the returned size, so the check does not depend on a terminating
  // null.
  EXPECT_EQ(std::string(buffer, size), "THUMBNAIL");
  freexmldata(buffer);

  EXPECT_EQ(beginSync(record), 1);
  EXPECT_EQ(endSync(record), 1);
  // The peer receives the notifications on its own time, so their number is awaited before their
  // order is compared.
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer->postedNotifications().size() == 4; }));
  EXPECT_EQ(peer->postedNotifications(),
            (std::vector<std::string>{"com.apple.itunes-mobdev.syncWillStart",
                                      "com.apple.itunes-mobdev.syncLockRequest",
                                      "com.apple.itunes-mobdev.syncDidStart",
                                      "com.apple.itunes-mobdev.syncDidFinish"}));

  peer->holdLock(true);
  // The successful sync above has already added to the counter, so just the difference belongs to
  // this call. With the lock held elsewhere, beginSync() tries 15 times before it gives up and
  // returns 0.
  const int attemptsBefore = peer->lockAttempts();
  EXPECT_EQ(beginSync(record), 0) << "another client holds the lock";
  EXPECT_EQ(peer->lockAttempts() - attemptsBefore, 15);
  // Ending a sync that never got the lock still reports success.
  EXPECT_EQ(endSync(record), 1);
  AFCConnectionClose(record->afcHandle);
  // The test opened this connection and closes it. Clearing the field keeps a closed handle from
  // staying in the record when the device object is deleted.
  record->afcHandle = nullptr;
}

// Recovery and DFU devices come from the recovery peer, not from usbmuxd. Each mode has its own
// pair of events, and a removal must be matched to the mode of the arrival.
TEST_F(ManagerEndToEndTest, RecoveryAndDfuDevicesGetTheirEventsAndRecoveryReboots) {
  recovery->plug(77, 0x1280);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_RECOVERY_CONNECTED));
  IIPod* device = listener.events()[0].device;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getECID(), 77u);
  EXPECT_EQ(medium->rebootDevice(device->recDevice()), 0);
  // Auto-boot has to be switched on before the reboot, so the order of the two recorded calls is
  // part of the check.
  EXPECT_EQ(recovery->calls(), (std::vector<std::string>{"auto-boot 77 on", "reboot 77"}));

  recovery->plug(88, 0x1227);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_DFU_CONNECTED));
  // libirecovery 1.0.0 reports both removals with mode 0.
  recovery->unplug(77);
  recovery->unplug(88);
  ASSERT_TRUE(settle(4));
  // Two devices' events keep no order between them.
  auto seen = codes();
  // The two arrivals keep their order because the test waited for the first before plugging in the
  // second. Just the removals are sorted, by event number, and the expected list names them in
  // that order. settle(4) guarantees that there are elements past the second.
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

// The trust message alone must start a second arrival, and it must reuse the object the host
// already knows instead of creating another.
TEST_F(ManagerEndToEndTest, TappingTrustRerunsTheArrivalOnTheSameObject) {
  peer->attach(phone("12.4", "PairingDialogResponsePending"));
  ASSERT_TRUE(settle(2)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIR_FAILED_V7}));
  IIPod* waiting = listener.events()[0].device;

  // usbmuxd pairs after the user taps "Trust" and reports it; no host call.
  peer->trust(kUdid);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 30s)) << "events: " << codes().size();
  const auto events = listener.events();
  // Skips the two events of the failed first attempt, so that the list holds the second arrival
  // from its beginning.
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

namespace {

// The event with which the first attempt fails when a phone of this version rejects the stored
// record.
struct StaleRecordCase {
  const char* version;
  IPod_Event_Type event;
};

// The first attempt fails on the stale record and leaves it in place. The retry replaces it and
// goes through to a connected phone, all on one object.
TEST_F(ManagerEndToEndTest, ARejectedPairRecordIsReplacedByTheNextAttempt) {
  const StaleRecordCase cases[] = {{"7.0.4", IPOD_EVENT_PAIR_FAILED_V7}, {"6.1.3", IPOD_EVENT_PAIR_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    listener.clear();
    // The peer's request log grows through both rounds. Its length here marks where this round
    // begins.
    const size_t before = peer->lockdownRequests().size();
    // The phone was reset since the host paired it: it rejects the record.
    const std::string stale = std::string("HOST-BEFORE-RESET-") + c.version;
    // The version is part of the stale name, so each round starts with a record that no earlier
    // round has stored.
    peer->setPairRecord(kUdid, stale);
    peer->forgetPairings(kUdid);
    peer->attach(phone(c.version, ""));
    ASSERT_TRUE(settle(2)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, c.event}));
    EXPECT_EQ(peer->pairRecordHostId(kUdid), stale) << "a record existed, so none was made";
    IIPod* device = listener.events()[0].device;

    // The next attempt pairs afresh; the pairing's own "Paired" message
    // from usbmuxd redoes nothing.
    medium->retryConnect(device);
    // The count is two events of the failed attempt plus four of the retry. A second arrival
    // caused by the "Paired" message would push it past six and fail.
    ASSERT_TRUE(settle(6)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, c.event, IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED,
                                         IPOD_EVENT_ARRIVING, IPOD_EVENT_CONNECTED}));
    EXPECT_EQ(codesFor(device).size(), 6u) << "the same object";
    const std::string fresh = peer->pairRecordHostId(kUdid);
    EXPECT_FALSE(fresh.empty());
    EXPECT_NE(fresh, stale) << "the stored record was replaced";
    const auto all = peer->lockdownRequests();
    // Exactly one pairing request over both attempts: the first sent none because a record
    // existed, and the retry sent the one that made the fresh record.
    EXPECT_EQ(countOf(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), "Pair"), 1u);

    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
  }
}

// Counts what the backend delivers to a subscriber of its own. Subscribed
// after the manager, it hears each message once the manager's callback has
// returned, that is, once the manager has queued its work for it.
class DeliveredMessages {
 public:
  // The object itself is the context, which the static callback casts back. The members are
  // initialized before this body runs, so a message delivered during the subscription already
  // finds the mutex and the counter ready.
  DeliveredMessages() { EXPECT_EQ(AMDeviceNotificationSubscribe(&callback, 0, 0, this, &m_subscription), 0); }
  ~DeliveredMessages() {
    // Ends the callbacks before the object they point to is gone. The pointer stays null if the
    // subscription failed, and then there is nothing to undo.
    if (m_subscription) AMDeviceNotificationUnsubscribe(m_subscription);
  }
  bool waitFor(size_t count) {
    // Succeeds once at least this many messages have come since the subscription, so further ones
    // do not make it fail.
    return testsupport::waitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_count >= count;
    });
  }

 private:
  static void callback(am_device_notification_callback_info*, void* context) {
    auto* self = static_cast<DeliveredMessages*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    ++self->m_count;
  }
  am_device_notification* m_subscription = nullptr;
  std::mutex m_mutex;
  size_t m_count = 0;
};

// The same phone is visible twice, over the network and over USB, under one identifier. Just the
// USB entry may create an object, raise events or end the object's life.
TEST_F(ManagerEndToEndTest, TheNetworkEntryOfAPhoneOnUsbRaisesNothingAndLeavesItsObjectAlone) {
  // Subscribed before the first attach so that its count covers all messages: the network arrival
  // is 1, the USB arrival 2 and the network departure 3.
  DeliveredMessages delivered;
  peer->setPairRecord(kUdid, "HOST-1");
  // Seen over Wi-Fi first: the same identifier, its own DeviceID.
  testpeer::Device wifi = phone("7.0.4", "");
  wifi.network = true;
  wifi.muxId = 2;
  peer->attach(std::move(wifi));
  // No event marks an ignored message. The test therefore waits until the message is delivered and
  // then until the manager's queued work is done, and after that an empty list means something.
  ASSERT_TRUE(delivered.waitFor(1));
  ASSERT_TRUE(manager()->waitForDeviceWork(5s));
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(medium->getIPodCount(), 0u);

  peer->attach(phone("7.0.4", ""));
  ASSERT_TRUE(settle(4)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                       IPOD_EVENT_CONNECTED}));
  IIPod* usb = listener.events()[0].device;

  // The network entry leaves while the phone stays on USB.
  peer->detach(kUdid, true);
  ASSERT_TRUE(delivered.waitFor(3));
  ASSERT_TRUE(manager()->waitForDeviceWork(5s));
  EXPECT_EQ(codes().size(), 4u);
  EXPECT_EQ(medium->getIPodCount(), 1u) << "no phantom object";
  EXPECT_EQ(medium->getIPodByMountPoint(QString(kUdid)), usb);
  // Matching by identifier alone would have closed the USB object when the network entry left.
  EXPECT_FALSE(usb->isClosed());

  // Its USB departure is the one the host hears.
  peer->detach(kUdid);
  // Four arrival events plus three departure events make seven, so the network entry has added
  // none.
  ASSERT_TRUE(settle(7)) << "events: " << codes().size();
  EXPECT_EQ(codesFor(usb), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                             IPOD_EVENT_CONNECTED, IPOD_EVENT_DISCONNECTED, IPOD_EVENT_REMOVING,
                                             IPOD_EVENT_REMOVED}));
  EXPECT_EQ(medium->getIPodCount(), 0u);
}

// A connection belongs to the threads that hold it. First a query on a second thread runs while
// this thread holds the connection, then queries and reads run against each other.
TEST_F(ManagerEndToEndTest, ABackupQueryNeverClosesAConnectionAnotherThreadUses) {
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device phoneScript = phone("7.0.4", "");
  plist_t backup = plist_new_dict();
  plist_dict_set_item(backup, "WillEncrypt", plist_new_bool(1));
  phoneScript.domains["com.apple.mobile.backup"] = backup;
  plist_t itunes = plist_new_dict();
  plist_dict_set_item(itunes, "MinITunesVersion", text("10.5"));
  phoneScript.domains["com.apple.mobile.iTunes"] = itunes;
  // Every answer takes a moment, so that the two threads below overlap.
  phoneScript.latency = 5ms;
  peer->attach(std::move(phoneScript));
  ASSERT_TRUE(settle(4)) << "events: " << codes().size();
  auto* device = dynamic_cast<IPod*>(medium->getIPodByMountPoint(QString(kUdid)));
  ASSERT_NE(device, nullptr);
  _mobile_t* record = device->getMobileData();
  ASSERT_NE(record, nullptr);

  // This thread holds the connection and a session, as a host reaching a
  // service does; the query on another thread begins with a disconnect.
  ASSERT_EQ(AMDeviceConnect(record->device), 0);
  ASSERT_EQ(AMDeviceStartSession(record->device), 0);
  // The peer logs each lockdown connection, so a close followed by a new connection would make
  // this number grow.
  const size_t connections = peer->lockdownConnections(kUdid).size();
  bool answered = false;
  bool encrypted = false;
  // The thread is joined at once, which makes its results readable here without further locking.
  // It is a separate thread because the hold on the connection is kept per thread.
  std::thread([&] { answered = device->checkBackupEncrypted(encrypted); }).join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(encrypted);
  int disconnected = -1;
  std::thread([&] { disconnected = AMDeviceDisconnect(record->device); }).join();
  EXPECT_EQ(disconnected, 0) << "a thread that holds nothing disconnects nothing";
  plist_t domain = text("com.apple.mobile.iTunes");
  // This read goes over the connection that the other two threads could have closed, so a value
  // shows that it survived.
  plist_t value = AMDeviceCopyValue(record->device, domain, nullptr);
  EXPECT_NE(value, nullptr) << "the connection this thread holds is still open";
  plist_free(value);
  plist_free(domain);
  EXPECT_EQ(peer->lockdownConnections(kUdid).size(), connections) << "none was closed and made again";
  // This thread gives back its own session and connection, so that the loops below start with no
  // hold from it.
  EXPECT_EQ(AMDeviceStopSession(record->device), 0);
  EXPECT_EQ(AMDeviceDisconnect(record->device), 0);

  // The query and a domain read, each on its own thread, over and over.
  std::atomic<int> failedReads{0};
  // The reader and the loop below share one device record. With the 5 ms latency of each answer
  // their requests interleave, and a connection closed under the other shows up as a failed read
  // or query.
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      int size = 0;
      char* xml = getplistfromDevice(record, &size);
      // Looks for a key that the test put into the iTunes domain, so an empty or wrong document
      // counts as a failure as well as a null one.
      if (!xml || !std::strstr(xml, "MinITunesVersion")) ++failedReads;
      freexmldata(xml);
    }
  });
  int failedQueries = 0;
  for (int i = 0; i < 5; ++i) {
    bool on = false;
    if (!device->checkBackupEncrypted(on) || !on) ++failedQueries;
  }
  // Joined before the counter is checked, and before the variables that the thread refers to go
  // out of scope.
  reader.join();
  EXPECT_EQ(failedReads.load(), 0);
  EXPECT_EQ(failedQueries, 0);
}

// Work for one phone must not wait for another. The healthy phone arrives and leaves completely
// while the first is stuck at its first value request.
TEST_F(ManagerEndToEndTest, APhoneThatStopsAnsweringHoldsUpNoOtherPhone) {
  const char kHealthy[] = "00008030-0000000000000002";
  peer->setPairRecord(kUdid, "HOST-1");
  peer->setPairRecord(kHealthy, "HOST-1");
  testpeer::Device hung = phone("7.0.4", "");
  hung.lockdownFaults["GetValue"] = testpeer::Fault::Silent;  // answers its connection, then nothing
  peer->attach(std::move(hung));
  // A second identifier and a second DeviceID are needed, or the two would count as one phone.
  peer->attach(otherPhone(kHealthy, 2));

  // The hung phone cannot get this far, so a connected event from any device must be the healthy
  // one's.
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 30s));
  IIPod* healthy = medium->getIPodByMountPoint(QString(kHealthy));
  IIPod* stuck = medium->getIPodByMountPoint(QString(kUdid));
  ASSERT_NE(healthy, nullptr);
  ASSERT_NE(stuck, nullptr);
  // The phones have no common order, so each is followed by the events of its own object and not
  // by the total.
  ASSERT_TRUE(testsupport::waitUntil([&] { return codesFor(stuck).size() == 1; }));
  EXPECT_EQ(codesFor(healthy), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                                 IPOD_EVENT_CONNECTED}));
  EXPECT_EQ(codesFor(stuck), (std::vector<int>{IPOD_EVENT_CONNECTING}));

  // The healthy phone leaves while the other still hangs in its arrival.
  peer->detach(kHealthy);
  ASSERT_TRUE(testsupport::waitUntil([&] { return codesFor(healthy).size() == 7; }));
  EXPECT_EQ(codesFor(healthy), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                                 IPOD_EVENT_CONNECTED, IPOD_EVENT_DISCONNECTED, IPOD_EVENT_REMOVING,
                                                 IPOD_EVENT_REMOVED}));
  EXPECT_EQ(codesFor(stuck), (std::vector<int>{IPOD_EVENT_CONNECTING}));

  // Unplugged, the hung phone ends its arrival, then leaves: in that order.
  peer->detach(kUdid);
  // Seven events of the healthy phone plus five of the hung one make twelve.
  ASSERT_TRUE(settle(12)) << "events: " << codes().size();
  // The connect error closes the arrival before the departure events begin, so the host never sees
  // a phone leave in the middle of arriving.
  EXPECT_EQ(codesFor(stuck), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR,
                                               IPOD_EVENT_DISCONNECTED, IPOD_EVENT_REMOVING, IPOD_EVENT_REMOVED}));
}

struct HangCase {
  const char* request;  // the device answers nothing from this request on
  bool paired;
  IPod_Event_Type failure;  // what the host hears once the stop has cut the wait
};

TEST_F(ManagerEndToEndTest, UninitializeReturnsWhileAPhoneHangs) {
  // Hung as its connection is made, and in the pairing; the stop cuts
  // either wait short (the phone's version can then no longer be read).
  const HangCase cases[] = {{"QueryType", true, IPOD_EVENT_CONNECT_ERROR}, {"Pair", false, IPOD_EVENT_PAIR_FAILED}};
  testsupport::LogCapture log;
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    if (!first) startManager();
    first = false;
    listener.clear();
    log.clear();
    testpeer::clearPairRecords();
    if (c.paired) peer->setPairRecord(kUdid, "HOST-1");
    testpeer::Device hung = phone("7.0.4", "");
    hung.lockdownFaults[c.request] = testpeer::Fault::Silent;
    const size_t before = countOf(peer->lockdownRequests(), c.request);
    peer->attach(std::move(hung));
    ASSERT_TRUE(testsupport::waitUntil([&] { return countOf(peer->lockdownRequests(), c.request) > before; }));

    Uninitialize_Corvane();
    EXPECT_EQ(GetIPodMedium(), nullptr);
    // What its work raised while Uninitialize_Corvane waited is its one
    // arrival, in order, however far it got.
    const std::vector<int> heard = codes();
    const std::vector<int> arrival{IPOD_EVENT_CONNECTING, c.failure, IPOD_EVENT_DISCARDED};
    ASSERT_LE(heard.size(), arrival.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), arrival.begin())) << "events: " << ::testing::PrintToString(heard);

    // The host destroys what it holds; released, the phone's work ends
    // without reaching the host.
    deleteHeardDevices();
    peer->detach(kUdid);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("Finished notify") == 1; }));
    EXPECT_EQ(codes(), heard);
  }
}

TEST_F(ManagerEndToEndTest, UsbmuxdGoingAwayDuringArrivalsIsNoMissingPairing) {
  // Ten paired phones, a little slow, so that usbmuxd exits while their
  // arrivals run (Debian's usbmuxd exits with the last device and starts
  // with the next one).
  constexpr int kPhones = 10;
  std::vector<std::string> udids;
  for (int i = 0; i < kPhones; ++i) {
    const std::string udid = "00008030-0000000000000a" + std::to_string(10 + i);
    udids.push_back(udid);
    peer->setPairRecord(udid, "HOST-1");
    testpeer::Device device = otherPhone(udid.c_str(), static_cast<uint32_t>(20 + i));
    device.latency = 15ms;
    peer->attach(std::move(device));
  }
  // usbmuxd goes as the first phone reads its pair record, the others on
  // their way there.
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer->muxRequests("ReadPairRecord") > 0; }));
  // Away for longer than a read of a pair record tries (imd::retryRefused).
  peer->stop();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(peer->start());

  // Once usbmuxd is back every phone arrives; none was taken for unpaired.
  const auto connected = [&] {
    std::set<IIPod*> devices;
    for (const auto& e : listener.events())
      if (e.event == IPOD_EVENT_CONNECTED) devices.insert(e.device);
    return devices.size();
  };
  EXPECT_TRUE(testsupport::waitUntil([&] { return connected() >= static_cast<size_t>(kPhones); }, 60s))
      << "connected: " << connected();
  for (const int code : codes()) {
    EXPECT_NE(code, IPOD_EVENT_PAIR_FAILED);
    EXPECT_NE(code, IPOD_EVENT_PAIR_FAILED_V7);
    EXPECT_NE(code, IPOD_EVENT_PAIR_LOCKED);
  }
  EXPECT_EQ(countOf(peer->lockdownRequests(), "Pair"), 0u) << "no pairing was asked for";
  for (const auto& udid : udids) EXPECT_EQ(peer->pairRecordHostId(udid), "HOST-1");
}

struct HandshakeCase {
  const char* version;
  bool validatePair;  // ValidatePair precedes each session
};

TEST_F(ManagerEndToEndTest, PhonesOlderThanSevenValidateThePairingOnEveryConnectionOfTheArrival) {
  const HandshakeCase cases[] = {{"6.1.3", true}, {"7.0.4", false}};
  peer->setPairRecord(kUdid, "HOST-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    listener.clear();
    // The log holds one list of requests for each connection. This index leaves out the
    // connections of the previous round.
    const size_t before = peer->lockdownConnections(kUdid).size();
    peer->attach(phone(c.version, ""));
    ASSERT_TRUE(settle(4)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING,
                                         IPOD_EVENT_CONNECTED}));

    const auto all = peer->lockdownConnections(kUdid);
    size_t withSession = 0;
    for (size_t i = before; i < all.size(); ++i) {
      const auto& requests = all[i];
      const auto session = std::find(requests.begin(), requests.end(), "StartSession");
      const auto validate = std::find(requests.begin(), requests.end(), "ValidatePair");
      // A connection without a session must not validate either, so the expected count is 0 there
      // even for 6.1.3.
      const bool expected = c.validatePair && session != requests.end();
      EXPECT_EQ(countOf(requests, "ValidatePair"), expected ? 1u : 0u) << "connection " << i;
      if (expected) {
        // Positions are compared within one connection. If the validation were missing, its
        // position would be the end of the list and this would fail too.
        EXPECT_LT(validate - requests.begin(), session - requests.begin()) << "connection " << i;
      }
      if (session != requests.end()) ++withSession;
    }
    // Without a minimum, the loop above would pass for a phone that opened no session at all.
    EXPECT_GE(withSession, 2u) << "the connection step's and open()'s";

    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
  }
}

// The backend first tries several times by itself, and the manager starts a new arrival when that
// fails. One refusal fewer would let the backend's last attempt through, and no connect error
// would be seen.
TEST_F(ManagerEndToEndTest, AConnectionRefusedWhileThePhoneIsPluggedInIsRetriedUntilItConnects) {
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone("7.0.4", "");
  // Its lockdownd is not listening yet: refused for as long as the
  // backend's own attempts last, so the first arrival fails.
  device.refusedLockdownConnections = mobilebridge::imd::kMuxAttempts;
  peer->attach(std::move(device));
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 30s)) << "events: " << codes().size();
  // Two events of the failed arrival and four of the successful one. The retry starts without a
  // call from the host.
  ASSERT_TRUE(settle(6)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR, IPOD_EVENT_CONNECTING,
                                       IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING, IPOD_EVENT_CONNECTED}));
  IIPod* device0 = listener.events()[0].device;
  EXPECT_EQ(codesFor(device0).size(), 6u) << "the same object";
  EXPECT_EQ(medium->getIPodByMountPoint(QString(kUdid)), device0);
}

// Retries must stop when the phone goes, even if one is already waiting for its turn.
TEST_F(ManagerEndToEndTest, UnpluggingAPhoneWhoseConnectionIsRefusedEndsTheRetries) {
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone("7.0.4", "");
  device.refusedLockdownConnections = 1000;
  // Several connect errors may come before the departure is handled, and the exchange lets just
  // the first of them detach the phone.
  std::atomic<bool> unplugged{false};
  // The fixture's hook is copied and called first, because it records the objects to delete.
  // Replacing it outright would leave them undeleted.
  listener.hook = [this, &unplugged, previous = listener.hook](IPod_Event_Type event, IIPod* d) {
    previous(event, d);
    if (event == IPOD_EVENT_CONNECT_ERROR && !unplugged.exchange(true)) peer->detach(kUdid);
  };
  peer->attach(std::move(device));
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s)) << "events: " << codes().size();
  // Taken once the phone is reported removed, so any later connection attempt would raise the
  // number.
  const int tried = peer->lockdownConnectRequests();
  ASSERT_TRUE(manager()->waitForDeviceWork(10s));  // a retry still waiting for its pause runs meanwhile
  EXPECT_EQ(peer->lockdownConnectRequests(), tried) << "nothing is tried after the departure";
  const auto events = codes();
  // Two events of the first failure and three of the departure are certain. Further retries may
  // lie between them, so just both ends are compared, and this minimum keeps the iterators below
  // in range.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(std::vector<int>(events.begin(), events.begin() + 2),
            (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR}));
  EXPECT_EQ(std::vector<int>(events.end() - 3, events.end()),
            (std::vector<int>{IPOD_EVENT_DISCONNECTED, IPOD_EVENT_REMOVING, IPOD_EVENT_REMOVED}));
  EXPECT_EQ(medium->getIPodCount(), 0u);
}

}  // namespace

namespace {

// A lockdown connection that the device closes unanswered (the phone still
// plugged in) is a transient failure, retried like a refused connection.
TEST_F(ManagerEndToEndTest, AConnectionTheDeviceClosesIsRetriedUntilItConnects) {
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone("7.0.4", "");
  // A single closed connection is enough to fail the arrival, unlike a refusal, which has to
  // outlast the backend's own attempts.
  device.closedLockdownConnections = 1;
  peer->attach(std::move(device));
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 10s)) << "events: " << codes().size();
  // The failed arrival gives two events and the retry four, so one retry is enough and nothing
  // follows it.
  ASSERT_TRUE(settle(6)) << "events: " << codes().size();
  EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR, IPOD_EVENT_CONNECTING,
                                       IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING, IPOD_EVENT_CONNECTED}));
}

// A lockdown reply that comes after the bound, or never, costs that one
// bound: the rest of the arrival sends nothing more on the connection, fails
// as transient, and the retry on a fresh connection brings the phone in. Its
// version, never read, is not taken for an old one.
TEST_F(ManagerEndToEndTest, APhoneWhoseReplyIsLateOrMissingIsRetriedOnAFreshConnectionAndConnects) {
  const std::chrono::milliseconds delays[] = {1500ms, testpeer::kNever};
  mobilebridge::ImobiledeviceOptions options;
  options.lockdownTimeout = 500ms;
  restartWith(options);
  peer->setPairRecord(kUdid, "HOST-1");
  for (const auto delay : delays) {
    SCOPED_TRACE(delay.count());
    listener.clear();
    testpeer::Device device = phone("17.5", "");
    device.lateAnswers["GetValue:com.apple.mobile.battery:"] = delay;
    const size_t connectionsBefore = peer->lockdownConnections(kUdid).size();
    peer->attach(std::move(device));
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED, 30s)) << "events: " << codes().size();
    ASSERT_TRUE(settle(6)) << "events: " << codes().size();
    EXPECT_EQ(codes(), (std::vector<int>{IPOD_EVENT_CONNECTING, IPOD_EVENT_CONNECT_ERROR, IPOD_EVENT_CONNECTING,
                                         IPOD_EVENT_PAIRED, IPOD_EVENT_ARRIVING, IPOD_EVENT_CONNECTED}));
    IIPod* listed = medium->getIPodByMountPoint(QString(kUdid));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->getSoftwareVersion(), QString("17.5"));
    const auto connections = peer->lockdownConnections(kUdid);
    ASSERT_GT(connections.size(), connectionsBefore);
    const auto& first = connections[connectionsBefore];
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), "GetValue:com.apple.mobile.battery:") << "nothing was sent after the silent request";
    for (const auto& requests : connections)
      EXPECT_EQ(countOf(requests, "ValidatePair"), 0u) << "a current phone is never sent ValidatePair";
    peer->detach(kUdid);
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_REMOVED, 30s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(QString(kUdid)) == nullptr; }));
    ASSERT_TRUE(manager()->waitForDeviceWork(10s));
  }
}

}  // namespace
