// SPDX-License-Identifier: LGPL-2.1-or-later
// The libimobiledevice backend driven through the bridge's functions, with
// the real libimobiledevice and libusbmuxd talking to a stand-in usbmuxd and
// device.
#include "imobiledevice_backend.h"
#include "peer_environment.h"
#include "recovery_peer.h"
#include "test_peer.h"
#include "test_support.h"

#include <mobilebridge/backend.h>
#include <mobilebridge/bridge.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The peer's calls for pair records, detaching, trusting and hanging are keyed by this, so it has
// to be the identifier of the device phone() makes.
const char kUdid[] = "00008030-001a2b3c4d5e6f70";

// One callback as delivered. The tests expect message 1 for an arrival, 2 for a departure and
// ADNCI_MSG_PAIRED for a pairing that usbmuxd reports.
struct Seen {
  am_device* device;
  uint32_t message;
};

// Records device callbacks; optionally runs a hook inside each.
struct DeviceEvents {
  // Guards `seen` but not `hook`, which the callback reads without a lock; a hook therefore has to
  // be set before subscribing.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  std::function<void(const Seen&)> hook;

  // Records first, then wakes waiters, then runs the hook, so a test that waits for the count can
  // go on while the hook is still running inside the callback.
  static void callback(am_device_notification_callback_info* info, void* context) {
    auto* self = static_cast<DeviceEvents*>(context);
    const Seen event{info->device, info->message};
    {
      // The lock ends with this block, before the hook runs; a hook that called events() would
      // otherwise lock the same mutex twice.
      std::lock_guard<std::mutex> lock(self->mutex);
      self->seen.push_back(event);
    }
    self->changed.notify_all();
    if (self->hook) self->hook(event);
  }
  // `count` is the total since the start and not the number still to come, so tests that loop over
  // devices keep a running count. Callbacks that came before the call are counted too. False means
  // the time ran out.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
  }
  // Gives a copy, so the caller can index it while callbacks go on appending.
  std::vector<Seen> events() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

// The caller owns the node and frees it, unless it is put into a dictionary or an array, which
// takes it over.
plist_t text(const char* value) { return plist_new_string(value); }

std::string stringValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return "<none>";
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string result = value ? value : "";
  // libplist allocates the text for the caller, who has to free it.
  free(value);
  return result;
}

using testpeer::phone;

class BackendTest : public ::testing::Test {
 protected:
  // Makes the peer without starting it and installs no backend, because tests differ in their
  // options, their pair records and in whether usbmuxd is there from the beginning.
  void SetUp() override {
    testpeer::clearPairRecords();
    peer = std::make_unique<testpeer::Peer>(testpeer::peerDirectory());
  }

  // Undoes the set-up backwards: the subscription is cancelled while its backend is installed,
  // then the bridge lets go of the backend, then the peer goes. A test that cancels `subscription`
  // itself has to set it to null, or it would be cancelled again here.
  void TearDown() override {
    if (subscription) AMDeviceNotificationUnsubscribe(subscription);
    mobilebridge::setBackend(nullptr);
    peer.reset();
  }

  // Comes before subscribe() and the device calls. Options are fixed when the backend is made, so
  // a test that needs short timeouts passes them here.
  void install(mobilebridge::ImobiledeviceOptions options = {}) {
    auto backend = mobilebridge::makeImobiledeviceBackend(options);
    ASSERT_NE(backend, nullptr);
    mobilebridge::setBackend(backend);
  }

  void subscribe() {
    ASSERT_EQ(AMDeviceNotificationSubscribe(&DeviceEvents::callback, 0, 0, &events, &subscription), 0);
  }

  // Starts an empty peer whose devices will accept the host's pair record,
  // and subscribes.
  void listenPaired() {
    peer->setPairRecord(kUdid, "HOST-1");
    // usbmuxd runs before the subscription, so detection finds it at once; no device is attached
    // yet, so callback counts in the tests that use this begin at 0.
    ASSERT_TRUE(peer->start());
    subscribe();
  }

  // Starts the peer with the device, subscribes and waits for its arrival.
  am_device* arrive(testpeer::Device device) {
    // Attached before the start and the subscription, so the device is one that is already present
    // when listening begins.
    peer->attach(std::move(device));
    EXPECT_TRUE(peer->start());
    subscribe();
    EXPECT_TRUE(events.waitFor(1));
    const auto seen = events.events();
    // A device that was there before the subscription has to be announced once, not once as
    // present and again as new.
    EXPECT_EQ(seen.size(), 1u);
    // EXPECT macros do not leave the function, so the empty case has to return before seen[0] is
    // read.
    if (seen.empty()) return nullptr;
    EXPECT_EQ(seen[0].message, 1u);
    return seen[0].device;
  }

  // For tests that run one device per case on a listening peer: attaches
  // the next device and waits for its arrival (`heard` counts the callbacks
  // so far); gives its handle, null when it did not arrive.
  am_device* attachNext(testpeer::Device device, size_t* heard) {
    peer->attach(std::move(device));
    // The count moves on even if the wait fails. An arrival and a departure add one each, so
    // `heard` is 2 after the first complete case and the second case's arrival is callback 3.
    if (!events.waitFor(++*heard)) return nullptr;
    // The last callback is this arrival, because the previous case waited for its own departure.
    return events.events().back().device;
  }
  // Detaches the case's device and waits for its departure.
  bool detachNext(size_t* heard) {
    peer->detach(kUdid);
    // Without this wait a late departure could be counted as the arrival of the next case.
    return events.waitFor(++*heard);
  }

  // A connected device with a session and a started service.
  uint32_t startService(am_device* device, const char* name) {
    // Takes a hold of its own, even when the caller already has one. A caller that connected
    // before, or that starts two services this way, has to disconnect twice.
    EXPECT_EQ(AMDeviceConnect(device), 0);
    EXPECT_EQ(AMDeviceStartSession(device), 0);
    uint32_t connection = 0;
    plist_t service = text(name);
    EXPECT_EQ(AMDeviceStartService(device, service, &connection), 0);
    plist_free(service);
    EXPECT_NE(connection, 0u);
    return connection;
  }

  std::unique_ptr<testpeer::Peer> peer;
  DeviceEvents events;
  am_device_notification* subscription = nullptr;
};

// No pair record is set in this test: reading values takes a connection but neither a pairing nor
// a session.
TEST_F(BackendTest, AnnouncedDeviceConnectsAndAnswersLockdownValuesWithoutPairing) {
  install();
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  // Load() gives 1 when usbmuxd can be reached and 2 when the backend is loaded without it, as the
  // detection test further down shows.
  EXPECT_EQ(Load(), 1) << "usbmuxd stand-in reachable";

  // 1 is what a device on USB gives; the test with a phone on both connections expects 2 for the
  // network.
  EXPECT_EQ(AMDeviceGetInterfaceType(device), 1);
  plist_t identifier = AMDeviceCopyDeviceIdentifier(device);
  EXPECT_EQ(stringValue(identifier), kUdid);
  plist_free(identifier);

  ASSERT_EQ(AMDeviceConnect(device), 0);
  // With neither domain nor key the answer is a whole dictionary. It belongs to the caller, while
  // an item taken from it is borrowed and must not be freed on its own.
  plist_t all = AMDeviceCopyValue(device, nullptr, nullptr);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(stringValue(plist_dict_get_item(all, "DeviceName")), "Peer Phone");
  plist_free(all);

  plist_t key = text("ProductVersion");
  plist_t version = AMDeviceCopyValue(device, nullptr, key);
  EXPECT_EQ(stringValue(version), "7.0.4");
  plist_free(version);
  plist_free(key);

  plist_t battery = text("com.apple.mobile.battery");
  plist_t domain = AMDeviceCopyValue(device, battery, nullptr);
  ASSERT_NE(domain, nullptr);
  EXPECT_NE(plist_dict_get_item(domain, "BatteryCurrentCapacity"), nullptr);
  plist_free(domain);
  plist_free(battery);

  plist_t missing = text("com.apple.xcode.developerdomain");
  EXPECT_EQ(AMDeviceCopyValue(device, missing, nullptr), nullptr);
  plist_free(missing);
  // A domain that is not a string has to fail. Treating it as no domain at all would give the
  // whole dictionary read above.
  plist_t notText = plist_new_uint(3);
  EXPECT_EQ(AMDeviceCopyValue(device, notText, nullptr), nullptr);
  plist_free(notText);

  EXPECT_EQ(AMDeviceIsPaired(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0) << "a disconnect without a hold of the caller does nothing";

  const auto requests = peer->lockdownRequests();
  ASSERT_FALSE(requests.empty());
  // Connecting asks for the device's type before any value is read, so this request leads the
  // list.
  EXPECT_EQ(requests.front(), "QueryType");
}

// `deviceAnswer` becomes the device's pairError, and `expected` is what AMDevicePair makes of it.
struct PairCase {
  const char* deviceAnswer;
  int expected;
};

// One phone goes through the answers by leaving and coming back with another pairError each time.
// The accepting answer is last, because an earlier pairing would leave a record behind and the
// refused cases expect AMDeviceIsPaired to give 0.
TEST_F(BackendTest, PairingAnswersMapToFrameworkResults) {
  const PairCase cases[] = {
      {"PasswordProtected", kAMDPasswordProtectedError},
      {"PairingDialogResponsePending", kAMDPairingDialogResponsePendingError},
      {"UserDeniedPairing", kAMDUserDeniedPairingError},
      {"", 0},
  };
  install();
  testpeer::Device device = phone();
  device.pairError = cases[0].deviceAnswer;
  // This first arrival serves only to learn the handle; the loop detaches the phone at once and
  // attaches it again with the first case's answer.
  am_device* handle = arrive(std::move(device));
  ASSERT_NE(handle, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceAnswer);
    // Re-announce the device with the next answer.
    peer->detach(kUdid);
    // Arrivals and departures alternate, so the parity of the count tells where the phone is: 1
    // after the first arrival, 2 once the loop has detached it, 3 when it is back. Even means
    // gone, odd means present.
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.events().size() % 2 == 0; }, 20s));
    testpeer::Device next = phone();
    next.pairError = c.deviceAnswer;
    peer->attach(std::move(next));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.events().size() % 2 == 1; }, 20s));
    EXPECT_EQ(events.events().back().device, handle) << "a device keeps its handle";

    ASSERT_EQ(AMDeviceConnect(handle), 0);
    EXPECT_EQ(AMDevicePair(handle), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(AMDeviceIsPaired(handle), 0);
    }
    if (c.expected == 0) {
      // The new pair record went to usbmuxd's store (the peer's directory).
      EXPECT_TRUE(peer->hasPairRecord(kUdid));
      // Any value but 0 is taken as paired here, and a failure to ask usbmuxd is not 0 either, so
      // the validation that follows is the stronger proof.
      EXPECT_NE(AMDeviceIsPaired(handle), 0);
      EXPECT_EQ(AMDeviceValidatePairing(handle), 0);
    }
    EXPECT_EQ(AMDeviceDisconnect(handle), 0);
  }
}

// Having a record and having it accepted are two things. The backend counts a record as good until
// the device refuses it, remembers the refusal, and counts the phone as paired again once a new
// pairing has replaced the record.
TEST_F(BackendTest, ARejectedPairRecordCountsAsStaleAndPairingReplacesIt) {
  install();
  // Both calls are needed: this one gives the host a record, the next makes the device refuse it.
  peer->setPairRecord(kUdid, "HOST-OF-ANOTHER-TIME");
  peer->forgetPairings(kUdid);  // the device no longer knows that host
  testpeer::Device device = phone();
  device.pairError = "";
  am_device* handle = arrive(std::move(device));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  EXPECT_NE(AMDeviceIsPaired(handle), 0) << "a record exists and has not been refused yet";
  EXPECT_EQ(AMDeviceValidatePairing(handle), kAMDInvalidPairRecordError);
  EXPECT_EQ(AMDeviceIsPaired(handle), 0) << "the refused record is stale";
  EXPECT_EQ(AMDeviceStartSession(handle), kAMDInvalidPairRecordError);
  EXPECT_EQ(AMDeviceStopSession(handle), 0) << "no session was started: stopping does nothing";

  // Pairing afresh replaces the record, as `idevicepair pair` does.
  ASSERT_EQ(AMDevicePair(handle), 0);
  // Only the host identifier shows that the record was replaced; AMDeviceIsPaired could not tell a
  // new record from the old one.
  const std::string fresh = peer->pairRecordHostId(kUdid);
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, "HOST-OF-ANOTHER-TIME");
  EXPECT_NE(AMDeviceIsPaired(handle), 0);
  EXPECT_EQ(AMDeviceValidatePairing(handle), 0);
  EXPECT_EQ(AMDeviceStartSession(handle), 0);
  EXPECT_EQ(AMDeviceStopSession(handle), 0);
  EXPECT_EQ(AMDeviceDisconnect(handle), 0);
}

TEST_F(BackendTest, PairingReportedByUsbmuxdReachesTheCallbackAsPaired) {
  install();
  testpeer::Device device = phone();
  device.pairError = "PairingDialogResponsePending";
  am_device* handle = arrive(std::move(device));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  EXPECT_EQ(AMDevicePair(handle), kAMDPairingDialogResponsePendingError);
  // The hold is given back before the user answers, so the news of the pairing has to come from
  // usbmuxd and not over this connection.
  EXPECT_EQ(AMDeviceDisconnect(handle), 0);

  // The user taps "Trust": usbmuxd pairs and tells its listeners.
  peer->trust(kUdid);
  // Callback 1 was the arrival. The pairing is a further callback for the same handle with no
  // departure between them, so a listener has to look at the message and cannot count callbacks in
  // pairs.
  ASSERT_TRUE(events.waitFor(2));
  const auto seen = events.events();
  EXPECT_EQ(seen[1].device, handle);
  EXPECT_EQ(seen[1].message, static_cast<uint32_t>(ADNCI_MSG_PAIRED));
  EXPECT_NE(AMDeviceIsPaired(handle), 0);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  EXPECT_EQ(AMDeviceValidatePairing(handle), 0);
  EXPECT_EQ(AMDeviceDisconnect(handle), 0);
}

struct HandshakeCase {
  const char* version;
  bool validatePair;  // ValidatePair precedes StartSession
};

// The versions lie on both sides of 7: 5.0 and 6.1.3 need ValidatePair, 7.0.4 and 12.4 must not
// get it. 12.4 also catches a comparison of versions as text, in which it would sort before 7.
TEST_F(BackendTest, DevicesOlderThanSevenGetValidatePairBeforeTheirSession) {
  const HandshakeCase cases[] = {{"6.1.3", true}, {"5.0", true}, {"7.0.4", false}, {"12.4", false}};
  install();
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    peer->attach(phone(c.version));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;
    // The peer keeps one growing list of requests, so each case remembers its length and later
    // looks only at what was added.
    const size_t before = peer->lockdownRequests().size();
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    EXPECT_EQ(AMDeviceValidatePairing(handle), 0);
    ASSERT_EQ(AMDeviceStartSession(handle), 0);
    EXPECT_EQ(AMDeviceStopSession(handle), 0);
    EXPECT_EQ(AMDeviceDisconnect(handle), 0);
    const auto all = peer->lockdownRequests();
    const std::vector<std::string> requests(all.begin() + static_cast<long>(before), all.end());
    const auto validate = std::find(requests.begin(), requests.end(), "ValidatePair");
    const auto session = std::find(requests.begin(), requests.end(), "StartSession");
    ASSERT_NE(session, requests.end());
    if (c.validatePair) {
      ASSERT_NE(validate, requests.end());
      EXPECT_LT(validate - requests.begin(), session - requests.begin());
      // Both the validation and the session start need the device to have accepted the pair, yet
      // on one connection it is asked only once.
      EXPECT_EQ(std::count(requests.begin(), requests.end(), "ValidatePair"), 1) << "once per connection";
    } else {
      EXPECT_EQ(validate, requests.end());
    }
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

// A validation proves the pairing with a session of its own. That session
// becomes the one a startSession right after it asks for (no second
// StartSession, no second handshake), and is stopped before any other
// request, so that no request runs in a session its caller did not start.
TEST_F(BackendTest, AValidationsSessionServesTheNextSessionAndNoOtherRequest) {
  // What a caller may do straight after validating. Only StartSession may take over the session
  // that the validation opened.
  enum class Next { StartSession, StartService, CopyValue, StopSession, Disconnect };
  struct Case {
    const char* name;
    Next next;
    std::vector<std::string> requests;  // lockdown requests after the validation's StartSession
  };
  // The lists begin after the validation's own StartSession. The "session" row has no second
  // StartSession, because the open session is taken over; in the other rows StopSession comes
  // first, before the next request or before the connection is given back.
  const Case cases[] = {
      {"session", Next::StartSession, {"StartService", "StopSession"}},
      // Answered by the bridge before the backend: the device is not asked.
      {"service without a session", Next::StartService, {"StopSession"}},
      {"value", Next::CopyValue, {"StopSession", "GetValue::DeviceName"}},
      {"stop without a session", Next::StopSession, {"StopSession"}},
      {"disconnect", Next::Disconnect, {"StopSession"}},
  };
  install();
  listenPaired();
  size_t heard = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    am_device* handle = attachNext(phone(), &heard);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    // Marked after connecting, so that the requests made by the connect stay out of the comparison
    // below.
    const size_t before = peer->lockdownRequests().size();
    ASSERT_EQ(AMDeviceValidatePairing(handle), 0);
    EXPECT_EQ(AMDeviceValidatePairing(handle), 0) << "the kept session proves the pairing again";
    plist_t service = text("com.apple.mobile.notification_proxy");
    uint32_t connection = 0;
    switch (c.next) {
      case Next::StartSession:
        EXPECT_EQ(AMDeviceStartSession(handle), 0);
        EXPECT_EQ(AMDeviceStartService(handle, service, &connection), 0);
        EXPECT_NE(connection, 0u);
        EXPECT_EQ(AMDeviceStopSession(handle), 0);
        break;
      case Next::StartService:
        // The session left open by the validation must not pass for one the caller started, or
        // code that forgot to start a session would work only after a validation.
        EXPECT_EQ(AMDeviceStartService(handle, service, &connection), kAMDSessionInactiveError)
            << "no session was started";
        break;
      case Next::CopyValue: {
        plist_t key = text("DeviceName");
        plist_t value = AMDeviceCopyValue(handle, nullptr, key);
        EXPECT_EQ(stringValue(value), "Peer Phone");
        plist_free(value);
        plist_free(key);
        break;
      }
      case Next::StopSession:
        EXPECT_EQ(AMDeviceStopSession(handle), 0) << "no session was started: stopping does nothing";
        break;
      case Next::Disconnect:
        // Nothing to call here: the AMDeviceDisconnect that ends each case is itself the operation
        // being tried.
        break;
    }
    plist_free(service);
    // Only the case that started a session has a connection to close; in the others the number is
    // still 0.
    if (connection != 0) {
      EXPECT_EQ(AMDServiceConnectionInvalidate(connection), 0);
    }
    EXPECT_EQ(AMDeviceDisconnect(handle), 0);
    const auto all = peer->lockdownRequests();
    // Finds the validation's StartSession, the first one after the mark. Everything behind it is
    // compared as a whole, so an additional request fails the case just as a missing one does.
    const auto session = std::find(all.begin() + static_cast<long>(before), all.end(), "StartSession");
    ASSERT_NE(session, all.end());
    EXPECT_EQ(std::vector<std::string>(session + 1, all.end()), c.requests);
    ASSERT_TRUE(detachNext(&heard));
  }
}

// On a device older than 7 the record is refused one request earlier, at ValidatePair, but the
// caller gets the same code as when a newer device refuses the session itself.
TEST_F(BackendTest, OldDeviceThatRefusesValidatePairHasAStaleRecord) {
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  peer->forgetPairings(kUdid);
  am_device* handle = arrive(phone("6.1.3"));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  EXPECT_EQ(AMDeviceStartSession(handle), kAMDInvalidPairRecordError);
  EXPECT_EQ(AMDeviceIsPaired(handle), 0);
  const auto requests = peer->lockdownRequests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "StartSession"), 0) << "refused at ValidatePair";
  EXPECT_EQ(AMDeviceDisconnect(handle), 0);
}

TEST_F(BackendTest, NotificationProxyObservesPostsAndRelaysOnOneConnection) {
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  // This hold and the one startService() takes are the reason for the two disconnects further
  // down.
  ASSERT_EQ(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceValidatePairing(device), 0);
  const uint32_t connection = startService(device, "com.apple.mobile.notification_proxy");

  struct Heard {
    std::mutex mutex;
    std::vector<std::string> names;
    static void callback(const void* value, void* context) {
      auto* self = static_cast<Heard*>(context);
      std::lock_guard<std::mutex> lock(self->mutex);
      // Only the text is kept; the node is not held on to after the callback returns.
      self->names.push_back(stringValue(const_cast<plist_t>(value)));
    }
  } heard;

  for (const char* name : {"com.apple.mobile.application_installed", "com.apple.mobile.lockdown.device_name_changed"}) {
    plist_t node = CStr2CFString(name, kCFStringEncodingUTF8);
    EXPECT_EQ(AMDObserveNotification(connection, node), 0);
    plist_free(node);
  }
  EXPECT_EQ(AMDListenForNotifications(connection, &Heard::callback, &heard), 0);
  // The peer records the observed names in its own time. Relaying before it has both could send a
  // name that nobody observes yet, and the wait below would run out.
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer->observedNotifications().size() == 2; }));
  peer->relay("com.apple.mobile.application_installed");
  ASSERT_TRUE(testsupport::waitUntil([&] {
    std::lock_guard<std::mutex> lock(heard.mutex);
    return !heard.names.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.names.front(), "com.apple.mobile.application_installed");
  }

  EXPECT_EQ(AMDeviceStopSession(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);
  // The service connection outlives the lockdown session: several posts in a row.
  for (const char* name : {"com.apple.itunes-mobdev.syncWillStart", "com.apple.itunes-mobdev.syncDidStart"}) {
    plist_t node = text(name);
    EXPECT_EQ(AMDPostNotification(connection, node, nullptr), 0);
    plist_free(node);
  }
  // A post may return before the peer has read it, so the list is polled until both are there;
  // looking at entry 1 then checks their order as well.
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer->postedNotifications().size() == 2; }));
  EXPECT_EQ(peer->postedNotifications()[1], "com.apple.itunes-mobdev.syncDidStart");

  EXPECT_EQ(AMDServiceConnectionInvalidate(connection), 0);
  plist_t node = text("late");
  // The number is dead after the invalidation, so a late post has to fail even though the device
  // itself is still there.
  EXPECT_NE(AMDPostNotification(connection, node, nullptr), 0);
  plist_free(node);
}

TEST_F(BackendTest, InstallationProxyExchangesPropertyListMessages) {
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  testpeer::Device device = phone();
  // Queues two replies before the device is attached; the receive loop below has to get them in
  // this order. The first letter of the status picks the bundle, so "BrowsingApplications" carries
  // com.example.one and "Complete" carries com.example.two.
  for (const char* status : {"BrowsingApplications", "Complete"}) {
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "Status", text(status));
    plist_t list = plist_new_array();
    plist_t app = plist_new_dict();
    plist_dict_set_item(app, "CFBundleIdentifier", text(status[0] == 'B' ? "com.example.one" : "com.example.two"));
    plist_array_append_item(list, app);
    plist_dict_set_item(reply, "CurrentList", list);
    // Not freed here: the pointer goes into the device's queue, and the items set above already
    // belong to the reply.
    device.browseReplies.push_back(reply);
  }
  am_device* handle = arrive(std::move(device));
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  ASSERT_EQ(AMDeviceStartSession(handle), 0);
  uint32_t connection = 0;
  plist_t name = text("com.apple.mobile.installation_proxy");
  ASSERT_EQ(AMDeviceSecureStartService(handle, name, nullptr, &connection), 0);
  plist_free(name);

  plist_t request = plist_new_dict();
  plist_dict_set_item(request, "Command", text("Browse"));
  EXPECT_EQ(AMDServiceConnectionSendMessage(connection, request, kCFPropertyListBinaryFormat_v1_0), 0);
  // A format the bridge does not know is refused before anything is sent, which the check that the
  // peer got a single "Browse" confirms.
  EXPECT_NE(AMDServiceConnectionSendMessage(connection, request, 7), 0) << "unknown format";
  plist_free(request);

  for (const char* expected : {"BrowsingApplications", "Complete"}) {
    plist_t message = nullptr;
    // Starts as the XML format, so the binary format found afterwards has to have been written by
    // the receive call.
    int format = kCFPropertyListXMLFormat_v1_0;
    ASSERT_EQ(AMDServiceConnectionReceiveMessage(connection, &message, &format), 0);
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    EXPECT_EQ(stringValue(plist_dict_get_item(message, "Status")), expected);
    plist_free(message);
  }
  EXPECT_EQ(peer->browseRequests(), std::vector<std::string>{"Browse"});
  AMDeviceStopSession(handle);
  AMDeviceDisconnect(handle);
}

TEST_F(BackendTest, FileServiceCreatesListsReadsRenamesAndLocks) {
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  peer->putDirectory("/iTunes_Control");
  // The length is given because the content has a zero byte in the middle. All 8 bytes have to
  // count, both in "st_size" and in the read below; text cut at the zero would be 3 long.
  peer->putFile("/iTunes_Control/artwork.bin", std::string("ART\0WORK", 8));
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  const uint32_t service = startService(device, "com.apple.afc");
  AFCConnectionRef afc = nullptr;
  ASSERT_EQ(AFCConnectionOpen(service, 0, &afc), 0);
  ASSERT_NE(afc, nullptr);
  plist_t message = plist_new_dict();
  EXPECT_NE(AMDServiceConnectionSendMessage(service, message, 100), 0) << "the file service owns the connection";
  plist_free(message);

  EXPECT_EQ(AFCDirectoryCreate(afc, "/Photos"), 0);
  EXPECT_TRUE(peer->fileExists("/Photos"));

  AFCDictionaryRef info = nullptr;
  ASSERT_EQ(AFCFileInfoOpen(afc, "/iTunes_Control/artwork.bin", &info), 0);
  std::vector<std::pair<std::string, std::string>> pairs;
  // The loop below ends on a failure, or on a null key or value at the end of the listing. The
  // pointers are not freed here, and their text is copied before the next read.
  char* key = nullptr;
  char* value = nullptr;
  while (AFCKeyValueRead(info, &key, &value) == 0 && key && value) pairs.emplace_back(key, value);
  EXPECT_EQ(AFCKeyValueClose(info), 0);
  EXPECT_NE(AFCKeyValueClose(info), 0) << "closed twice";
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs[0], std::make_pair(std::string("st_size"), std::string("8")));
  EXPECT_NE(AFCFileInfoOpen(afc, "/missing", &info), 0);

  AFCDirectoryRef directory = nullptr;
  ASSERT_EQ(AFCDirectoryOpen(afc, "/iTunes_Control", &directory), 0);
  std::vector<std::string> names;
  char* entry = nullptr;
  while (AFCDirectoryRead(afc, directory, &entry) == 0 && entry) names.push_back(entry);
  EXPECT_EQ(AFCDirectoryClose(afc, directory), 0);
  // Searched for and not taken from a fixed place, since a listing may hold other entries in an
  // order this test does not rely on.
  EXPECT_NE(std::find(names.begin(), names.end(), "artwork.bin"), names.end());
  EXPECT_NE(AFCDirectoryOpen(afc, "/missing", &directory), 0);

  AFCFileRef file = 0;
  ASSERT_EQ(AFCFileRefOpen(afc, "/iTunes_Control/artwork.bin", 2, &file), 0);
  char buffer[32] = {};
  // Goes in as the room in the buffer and comes back as the number of bytes read, here 32 in and 8
  // out.
  size_t length = sizeof(buffer);
  ASSERT_EQ(AFCFileRefRead(afc, file, buffer, &length), 0);
  EXPECT_EQ(std::string(buffer, length), std::string("ART\0WORK", 8));
  EXPECT_EQ(AFCFileRefClose(afc, file), 0);

  AFCFileRef lock = 0;
  ASSERT_EQ(AFCFileRefOpen(afc, "/com.apple.itunes.lock_sync", 2, &lock), 0);
  peer->holdLock(true);
  EXPECT_NE(AFCFileRefLock(afc, lock), 0) << "another client holds the lock";
  peer->holdLock(false);
  EXPECT_EQ(AFCFileRefLock(afc, lock), 0);
  EXPECT_EQ(AFCFileRefUnlock(afc, lock), 0);
  EXPECT_EQ(AFCFileRefClose(afc, lock), 0);
  // One attempt was refused and one granted. A total of 2 shows that the refused lock was not
  // tried again behind the caller's back.
  EXPECT_EQ(peer->lockAttempts(), 2);

  EXPECT_EQ(AFCRenamePath(afc, "/iTunes_Control/artwork.bin", "/iTunes_Control/renamed.bin"), 0);
  EXPECT_TRUE(peer->fileExists("/iTunes_Control/renamed.bin"));
  EXPECT_NE(AFCRenamePath(afc, "/missing", "/elsewhere"), 0);

  EXPECT_EQ(AFCConnectionClose(afc), 0);
  EXPECT_NE(AFCDirectoryCreate(afc, "/after-close"), 0);
  AMDeviceStopSession(device);
  AMDeviceDisconnect(device);
}

// The "st_size" of a path through the file service, or the failure.
std::string fileSize(AFCConnectionRef afc, const char* path, int* result) {
  // Reads the whole listing and copies the size before closing it. An empty text is given both
  // when the open failed and when there is no "st_size", so callers check `result` as well.
  AFCDictionaryRef info = nullptr;
  *result = AFCFileInfoOpen(afc, path, &info);
  if (*result != 0) return "";
  std::string size;
  char* key = nullptr;
  char* value = nullptr;
  while (AFCKeyValueRead(info, &key, &value) == 0 && key && value)
    if (std::string(key) == "st_size") size = value;
  AFCKeyValueClose(info);
  return size;
}

// The file service repairs itself: an answer that is late or out of step costs the connection, and
// the next request gets a new one while the caller keeps the same AFCConnectionRef.
TEST_F(BackendTest, AFileServiceAnswerIsMatchedToItsRequestAndALateOneCostsTheConnection) {
  struct Case {
    const char* name;
    std::chrono::milliseconds late;  // of the answer about /a
    uint64_t shift;                  // added to every answer's packet number
    int expected;                    // reading /a
  };
  const Case cases[] = {
      {"answered late", 900ms, 0, kAMDTimeOutError},
      {"never answered", testpeer::kNever, 0, kAMDTimeOutError},
      {"answered under another packet number", 0ms, 1, kAMDInvalidResponseError},
  };
  mobilebridge::ImobiledeviceOptions options;
  // Lies well between an immediate answer and the late one at 900 ms, so the late answer always
  // misses the bound and the case that is never answered ends just as soon.
  options.serviceTimeout = 300ms;
  install(options);
  listenPaired();
  peer->putFile("/a", std::string(111, 'a'));
  // The sizes differ so that an answer meant for /a would show if it were given for /b: 111 in
  // place of 222.
  peer->putFile("/b", std::string(222, 'b'));
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeer::Device device = phone();
    if (c.late.count() != 0) device.lateAnswers["/a"] = c.late;
    device.filePacketShift = c.shift;
    am_device* handle = attachNext(std::move(device), &expected);
    ASSERT_NE(handle, nullptr);
    // Counted before the service starts, so the difference of 2 at the end is the service's first
    // connection plus the one that replaced it.
    const int connectionsBefore = peer->serviceConnections("com.apple.afc");
    const uint32_t service = startService(handle, "com.apple.afc");
    AFCConnectionRef afc = nullptr;
    ASSERT_EQ(AFCConnectionOpen(service, 0, &afc), 0);

    int result = 0;
    EXPECT_EQ(fileSize(afc, "/a", &result), "");
    EXPECT_EQ(result, c.expected);
    if (c.shift == 0) {
      // The next request goes out on a fresh connection and gets its own
      // answer, not the late one meant for /a.
      EXPECT_EQ(fileSize(afc, "/b", &result), "222");
      EXPECT_EQ(result, 0);
      EXPECT_EQ(fileSize(afc, "/a", &result), "111") << "answered at once the second time";
    } else {
      // The shift belongs to the device and not to one connection, so the replacement fails in the
      // same way. No third connection is made, because nothing more is asked before the close.
      EXPECT_EQ(fileSize(afc, "/b", &result), "");
      EXPECT_EQ(result, kAMDInvalidResponseError) << "each fresh connection is out of step again";
    }
    EXPECT_EQ(peer->serviceConnections("com.apple.afc") - connectionsBefore, 2) << "one fresh connection";
    EXPECT_EQ(AFCConnectionClose(afc), 0);
    AMDeviceStopSession(handle);
    AMDeviceDisconnect(handle);
    ASSERT_TRUE(detachNext(&expected));
  }
}

// Unlike the file service, a lockdown connection that is out of step is not replaced behind the
// caller's back. It keeps failing with the code of its first failure until the caller disconnects,
// and only the next connect opens a new one.
TEST_F(BackendTest, ALockdownReplyLateMissingOrForAnotherRequestClosesTheConnectionUntilItIsGivenBack) {
  struct Case {
    const char* name;
    std::chrono::milliseconds late;  // of the battery domain's reply
    const char* otherReply;          // sent in place of every GetValue reply
    int expected;                    // what a call after it gets
  };
  // Well formed, and a reply to GetValue, but about the key DeviceName. The requests made in this
  // test ask for other things, so only a comparison of the reply with its request can tell that it
  // does not belong.
  const char* const kDeviceNameReply =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Key</key><string>DeviceName</string>"
      "<key>Request</key><string>GetValue</string><key>Value</key><string>Other</string></dict></plist>";
  const Case cases[] = {
      {"answered late", 900ms, nullptr, kAMDTimeOutError},
      {"never answered", testpeer::kNever, nullptr, kAMDTimeOutError},
      {"answered for another key", 0ms, kDeviceNameReply, kAMDInvalidResponseError},
  };
  mobilebridge::ImobiledeviceOptions options;
  options.lockdownTimeout = 300ms;
  install(options);
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A version past 7, so that no ValidatePair is due and the request lists below stay short.
    testpeer::Device device = phone("17.5");
    // The last part is empty because the request names a domain and no key; elsewhere
    // "GetValue::DeviceName" is the reverse, a key without a domain.
    if (c.late.count() != 0) device.lateAnswers["GetValue:com.apple.mobile.battery:"] = c.late;
    if (c.otherReply) device.lockdownReplies["GetValue"] = c.otherReply;
    am_device* handle = attachNext(std::move(device), &expected);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    plist_t domain = text("com.apple.mobile.battery");
    EXPECT_EQ(AMDeviceCopyValue(handle, domain, nullptr), nullptr);
    plist_free(domain);

    // Nothing more is sent on that connection: every call fails at once.
    plist_t key = text("ProductVersion");
    EXPECT_EQ(AMDeviceCopyValue(handle, nullptr, key), nullptr);
    EXPECT_EQ(AMDeviceValidatePairing(handle), c.expected);
    EXPECT_EQ(AMDeviceStartSession(handle), c.expected);
    // Requests are grouped by connection here. The last group has to end with the request that
    // failed, which proves that the three calls after it sent nothing.
    const auto connections = peer->lockdownConnections(kUdid);
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections.back(), (std::vector<std::string>{"QueryType", "GetValue:com.apple.mobile.battery:"}));

    // Given back, the next connection is a fresh one, in step.
    EXPECT_EQ(AMDeviceDisconnect(handle), 0);
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    plist_t version = AMDeviceCopyValue(handle, nullptr, key);
    // The peer gives the other reply to every GetValue, so in that case the new connection gets
    // the wrong key again and the value stays missing.
    EXPECT_EQ(stringValue(version), c.otherReply ? "<none>" : "17.5");
    plist_free(version);
    plist_free(key);
    // Left out for the other reply, because the read just above has put the new connection out of
    // step as well.
    if (!c.otherReply) {
      EXPECT_EQ(AMDeviceStartSession(handle), 0);
      EXPECT_EQ(AMDeviceStopSession(handle), 0);
    }
    // One connect by the caller means one more connection; the failed calls before it must not
    // have opened any of their own.
    EXPECT_EQ(peer->lockdownConnections(kUdid).size(), connections.size() + 1);
    for (const auto& request : peer->lockdownRequests()) EXPECT_NE(request, "ValidatePair") << "a current phone";
    AMDeviceDisconnect(handle);
    ASSERT_TRUE(detachNext(&expected));
  }
}

TEST_F(BackendTest, DepartureIsReportedAndLeavesTheHandleSafeToUse) {
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  const uint32_t connection = startService(device, "com.apple.mobile.notification_proxy");

  peer->detach(kUdid);
  ASSERT_TRUE(events.waitFor(2));
  const auto seen = events.events();
  EXPECT_EQ(seen[1].device, device);
  EXPECT_EQ(seen[1].message, 2u);

  // The handle is still known, so calls on it fail with a result; the device's identifier can be
  // read even after it has left.
  EXPECT_NE(AMDeviceStartSession(device), 0);
  EXPECT_EQ(AMDeviceCopyValue(device, nullptr, nullptr), nullptr);
  EXPECT_NE(AMDeviceConnect(device), 0);
  plist_t identifier = AMDeviceCopyDeviceIdentifier(device);
  EXPECT_EQ(stringValue(identifier), kUdid) << "the handle stays valid";
  plist_free(identifier);
  plist_t name = text("com.apple.itunes-mobdev.syncDidFinish");
  // The service connection may notice the departure later than the device callback does, so posts
  // are repeated until one fails.
  EXPECT_TRUE(testsupport::waitUntil([&] { return AMDPostNotification(connection, name, nullptr) != 0; }));
  plist_free(name);
}

// Losing usbmuxd counts as the departure of its devices. The subscription stays in place, finds
// usbmuxd again by itself and announces the phone under the handle it had before.
TEST_F(BackendTest, UsbmuxdRestartReportsEveryDeviceGoneThenBack) {
  install();
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  peer->stop();
  ASSERT_TRUE(events.waitFor(2));
  EXPECT_EQ(events.events()[1].message, 2u);
  ASSERT_TRUE(peer->start());
  ASSERT_TRUE(events.waitFor(3));
  const auto seen = events.events();
  EXPECT_EQ(seen[2].message, 1u);
  EXPECT_EQ(seen[2].device, device);
  EXPECT_EQ(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);
}

TEST_F(BackendTest, DetectionWaitsForUsbmuxdAndLogsWhatIsMissing) {
  // Capturing begins before the backend is made, so that nothing logged by install() or Load() is
  // missed.
  testsupport::LogCapture log;
  install();
  EXPECT_EQ(Load(), 2) << "loaded, but usbmuxd is not there";
  // Tag and socket path have to be on the same line, so that a reader of the log learns which
  // address was tried.
  bool named = false;
  for (const auto& line : log.lines())
    if (line.tag == "ZEPH" && line.message.find(peer->socketPath()) != std::string::npos) named = true;
  EXPECT_TRUE(named) << "the log names the usbmuxd address that was tried";

  subscribe();
  std::this_thread::sleep_for(300ms);  // let detection find usbmuxd missing first
  EXPECT_TRUE(events.events().empty());
  peer->attach(phone());
  ASSERT_TRUE(peer->start());
  // Longer than the usual 20 seconds, to leave room for detection to look again after it found
  // usbmuxd missing.
  ASSERT_TRUE(events.waitFor(1, 30s));
  EXPECT_EQ(events.events()[0].message, 1u);
  EXPECT_EQ(Load(), 1);
}

TEST_F(BackendTest, TwoSubscriptionsAndUnsubscribingInsideACallback) {
  install();
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);

  DeviceEvents second;
  am_device_notification* secondSubscription = nullptr;
  // Cancelling from inside its own callback must not wait for that callback to end, as a
  // cancellation from another thread does; it would wait for itself.
  second.hook = [&](const Seen&) { EXPECT_EQ(AMDeviceNotificationUnsubscribe(secondSubscription), 0); };
  ASSERT_EQ(AMDeviceNotificationSubscribe(&DeviceEvents::callback, 0, 0, &second, &secondSubscription), 0);
  ASSERT_TRUE(second.waitFor(1)) << "a late subscriber hears of present devices";
  EXPECT_EQ(second.events()[0].device, device);

  peer->detach(kUdid);
  // The departure reaching the first subscriber gives a point at which to check that the cancelled
  // one was left out: its count is still 1, from the arrival.
  ASSERT_TRUE(events.waitFor(2));
  EXPECT_EQ(second.events().size(), 1u) << "no callback after unsubscribing";
  EXPECT_NE(AMDeviceNotificationUnsubscribe(secondSubscription), 0) << "already cancelled";
}

TEST_F(BackendTest, UnsubscribeWaitsForARunningCallback) {
  install();
  std::atomic<bool> inside{false}, release{false}, finished{false};
  // Set before subscribe(), because the callback reads the hook without a lock. The hook keeps the
  // callback running until `release` is set, so that the cancellation below meets it in progress.
  events.hook = [&](const Seen&) {
    inside = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
  };
  peer->attach(phone());
  ASSERT_TRUE(peer->start());
  subscribe();
  ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
  // The release has to come from another thread, since this one is blocked in the cancellation.
  // The 50 ms give the cancellation time to begin waiting.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  EXPECT_EQ(AMDeviceNotificationUnsubscribe(subscription), 0);
  // Set as the last act of the hook, so it is true here only if the cancellation waited for the
  // callback.
  EXPECT_TRUE(finished) << "the callback had returned when unsubscribe did";
  // Keeps TearDown from cancelling the same subscription a second time.
  subscription = nullptr;
  releaser.join();
}

// Linux lists one entry per thread in /proc/self/task; names that begin with a dot are the
// directory's own entries and are skipped. Gives 0 if the directory cannot be opened.
size_t threadCount() {
  DIR* dir = ::opendir("/proc/self/task");
  size_t count = 0;
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

// Registration takes four callbacks, and the thread test is not interested in any of them, so one
// empty function fills all four places.
void ignoreRestore(am_recovery_device*, void*) {}

TEST_F(BackendTest, EveryThreadTheBackendStartsEndsWithTheLastCancellation) {
  // With usbmuxd there and without it (libusbmuxd then polls for it); with
  // libirecovery's own event thread.
  for (const bool usbmuxdRunning : {true, false}) {
    SCOPED_TRACE(usbmuxdRunning ? "usbmuxd running" : "usbmuxd missing");
    if (usbmuxdRunning) {
      peer->attach(phone());
      ASSERT_TRUE(peer->start());
    }
    // Taken once the peer runs, so that threads of the peer belong to the baseline and only those
    // the backend adds are measured.
    const size_t before = threadCount();
    install();  // the libirecovery source
    DeviceEvents heard;
    am_device_notification* made = nullptr;
    ASSERT_EQ(AMDeviceNotificationSubscribe(&DeviceEvents::callback, 0, 0, &heard, &made), 0);
    // Only its address matters: it is the context of the registration and later names the
    // registration to cancel.
    int context = 0;
    ASSERT_EQ(AMRestoreRegisterForDeviceNotifications(&ignoreRestore, &ignoreRestore, &ignoreRestore, &ignoreRestore, 0,
                                                      &context),
              0);
    // Without usbmuxd no device can arrive, so that round has nothing to wait for.
    if (usbmuxdRunning) {
      ASSERT_TRUE(heard.waitFor(1));
    }
    EXPECT_GT(threadCount(), before);
    EXPECT_EQ(AMDeviceNotificationUnsubscribe(made), 0);
    EXPECT_EQ(AMRestoreUnregisterForDeviceNotifications(&context), 0);
    // Polled, because a thread that has ended may still be listed for a moment. The count has to
    // come back to exactly what it was, so one thread left behind fails the round.
    EXPECT_TRUE(testsupport::waitUntil([&] { return threadCount() == before; }, 5s))
        << threadCount() << " threads, " << before << " before";
    mobilebridge::setBackend(nullptr);
    // Leaves usbmuxd stopped for the second round, which tests the case without it.
    peer->stop();
  }
}

TEST_F(BackendTest, APhoneOnUsbAndNetworkAtOnceHasTwoHandlesThatLeaveApart) {
  install();
  am_device* usb = arrive(phone());
  ASSERT_NE(usb, nullptr);
  testpeer::Device wifi = phone();
  // The same identifier as the USB phone, but marked as a network device and with a mux number of
  // its own, so usbmuxd lists it as a second entry.
  wifi.network = true;
  wifi.muxId = 2;
  peer->attach(std::move(wifi));
  ASSERT_TRUE(events.waitFor(2));
  am_device* network = events.events()[1].device;
  EXPECT_NE(network, usb);
  EXPECT_EQ(AMDeviceGetInterfaceType(usb), 1);
  EXPECT_EQ(AMDeviceGetInterfaceType(network), 2);
  plist_t identifier = AMDeviceCopyDeviceIdentifier(network);
  EXPECT_EQ(stringValue(identifier), kUdid) << "one identifier for both";
  plist_free(identifier);

  // The second argument asks for the network entry, so the USB entry with the same identifier
  // stays attached.
  peer->detach(kUdid, true);
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.events()[2].device, network);
  EXPECT_EQ(events.events()[2].message, static_cast<uint32_t>(ADNCI_MSG_DISCONNECTED));
  EXPECT_EQ(AMDeviceConnect(usb), 0) << "the USB entry stays";
  EXPECT_EQ(AMDeviceDisconnect(usb), 0);
}

TEST_F(BackendTest, UnknownHandlesAndConnectionsFail) {
  install();
  // The address of a local is a good pointer that was never given out as a handle, so the calls
  // below have to fail by a lookup; a check for null alone would not catch it.
  int local = 0;
  auto* bogus = reinterpret_cast<am_device*>(&local);
  EXPECT_NE(AMDeviceConnect(nullptr), 0);
  EXPECT_NE(AMDeviceConnect(bogus), 0);
  // Functions that give no result code answer an unknown handle with 0 or null, the same as for
  // "unpaired" or "no value".
  EXPECT_EQ(AMDeviceIsPaired(bogus), 0);
  EXPECT_EQ(AMDeviceGetInterfaceType(bogus), 0);
  EXPECT_EQ(AMDeviceCopyDeviceIdentifier(bogus), nullptr);
  EXPECT_EQ(AMDeviceCopyValue(bogus, nullptr, nullptr), nullptr);
  plist_t value = text("x");
  EXPECT_NE(AMDeviceSetValue(bogus, nullptr, value, value), 0);
  EXPECT_NE(AMDServiceConnectionSendMessage(4242, value, 100), 0);
  // Points at a live node on purpose, so that the null found afterwards shows that a failed
  // receive clears its output. `value` still holds the node, which is freed below.
  plist_t message = value;
  EXPECT_NE(AMDServiceConnectionReceiveMessage(4242, &message, nullptr), 0);
  EXPECT_EQ(message, nullptr);
  EXPECT_NE(AMDPostNotification(4242, value, nullptr), 0);
  EXPECT_NE(AMDServiceConnectionInvalidate(4242), 0);
  plist_free(value);
  AFCConnectionRef afc = nullptr;
  EXPECT_NE(AFCConnectionOpen(4242, 0, &afc), 0);
  EXPECT_NE(AFCDirectoryCreate(reinterpret_cast<AFCConnectionRef>(&local), "/x"), 0);
  char* key = nullptr;
  // From here on this name hides the helper text() within the test, so nodes have to be made above
  // this line.
  char* text = nullptr;
  EXPECT_NE(AFCKeyValueRead(reinterpret_cast<AFCDictionaryRef>(&local), &key, &text), 0);
  EXPECT_EQ(AMRecoveryModeDeviceGetECID(reinterpret_cast<am_recovery_device*>(&local)), 0u);
  EXPECT_NE(AMRecoveryModeDeviceReboot(reinterpret_cast<am_recovery_device*>(&local)), 0);
}


// `request` is both the key under which the fault is set and the choice of the branch that makes
// the request happen.
struct LockdownFaultCase {
  const char* request;
  testpeer::Fault fault;
  const char* name;
};

TEST_F(BackendTest, MalformedOrMissingLockdownAnswersGiveFailures) {
  using testpeer::Fault;
  const LockdownFaultCase cases[] = {
      {"QueryType", Fault::Close, "query closed"},
      {"QueryType", Fault::Garbage, "query garbage"},
      {"QueryType", Fault::Oversized, "query oversized"},
      {"QueryType", Fault::Truncated, "query truncated"},
      {"GetValue", Fault::Garbage, "value garbage"},
      {"GetValue", Fault::Truncated, "value truncated"},
      {"StartSession", Fault::Close, "session closed"},
      {"StartSession", Fault::Oversized, "session oversized"},
      {"StartService", Fault::Garbage, "service garbage"},
  };
  install();
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeer::Device device = phone();
    device.lockdownFaults[c.request] = c.fault;
    peer->attach(std::move(device));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;

    const std::string request = c.request;
    // QueryType is part of connecting, so there the connect itself fails. The other requests first
    // need a connection that works, and StartService a session as well, so these steps are
    // asserted before the faulty one.
    if (request == "QueryType") {
      EXPECT_NE(AMDeviceConnect(handle), 0);
      EXPECT_EQ(AMDeviceDisconnect(handle), 0) << "nothing was connected: disconnecting does nothing";
    } else {
      ASSERT_EQ(AMDeviceConnect(handle), 0);
      if (request == "GetValue") {
        EXPECT_EQ(AMDeviceCopyValue(handle, nullptr, nullptr), nullptr);
      } else if (request == "StartSession") {
        EXPECT_NE(AMDeviceStartSession(handle), 0);
      } else {
        ASSERT_EQ(AMDeviceStartSession(handle), 0);
        uint32_t connection = 0;
        plist_t name = text("com.apple.afc");
        EXPECT_NE(AMDeviceStartService(handle, name, &connection), 0);
        // A start that fails has to leave no number behind that a caller could take for an open
        // connection.
        EXPECT_EQ(connection, 0u);
        plist_free(name);
      }
      AMDeviceDisconnect(handle);
    }
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

TEST_F(BackendTest, HostileLockdownRepliesAreRefusedAndTheConnectionStaysInStep) {
  struct HostileCase {
    const char* name;
    size_t links;
    int width;
    bool readable;
  };
  // Sharing is not refused in itself. The second row would expand to 14^40 nodes, while the third,
  // 3 links of width 2, comes to no more than 2^3 = 8 ends and has to be read.
  const HostileCase cases[] = {
      {"nested 200,000 deep", 200000, 1, false},
      {"14 references to the next, 40 times", 40, 14, false},
      {"shared as a real writer shares", 3, 2, true},
  };
  install();
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeer::Device device = phone();
    device.lockdownReplies["GetValue"] = testpeer::hostileReply("GetValue", c.links, c.width);
    peer->attach(std::move(device));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    plist_t key = text("DeviceName");
    plist_t value = AMDeviceCopyValue(handle, nullptr, key);
    EXPECT_EQ(value != nullptr, c.readable);
    if (value) {
      // What the peer builds is a chain of arrays and not the name asked for, so the readable case
      // checks the type and not a text.
      EXPECT_EQ(plist_get_node_type(value), PLIST_ARRAY);
    }
    plist_free(value);
    plist_free(key);
    // The whole reply was read: the next request gets its own answer.
    EXPECT_EQ(AMDeviceStartSession(handle), 0);
    EXPECT_EQ(AMDeviceStopSession(handle), 0);
    EXPECT_EQ(AMDeviceDisconnect(handle), 0);
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

// The caller has to learn which limit refused the answer. The two codes also differ from a
// malformed answer, because here the reply was complete and the connection can go on.
TEST_F(BackendTest, ALockdownReplyTheGateRefusesIsSaidAsRefusedNotAsMalformed) {
  struct RefusedCase {
    const char* name;
    size_t links;
    int width;
    int expected;
  };
  const RefusedCase cases[] = {
      {"nested 200,000 deep", 200000, 1, kAMDAnswerTooDeepError},
      {"14 references to the next, 40 times", 40, 14, kAMDAnswerTooLargeError},
  };
  install();
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeer::Device device = phone("17.5");
    // At version 17.5 no ValidatePair comes first, so the validation and the session start both go
    // through StartSession and meet the same hostile reply. GetValue keeps its normal answer for
    // the check at the end.
    device.lockdownReplies["StartSession"] = testpeer::hostileReply("StartSession", c.links, c.width);
    am_device* handle = attachNext(std::move(device), &expected);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    EXPECT_EQ(AMDeviceValidatePairing(handle), c.expected);
    EXPECT_EQ(AMDeviceStartSession(handle), c.expected);
    EXPECT_STREQ(mobilebridge::describeResult(c.expected),
                 c.expected == kAMDAnswerTooDeepError ? "the device's answer was refused: too deeply nested"
                                                      : "the device's answer was refused: too large");
    // Read whole and refused: the connection stays in step.
    plist_t key = text("ProductVersion");
    plist_t version = AMDeviceCopyValue(handle, nullptr, key);
    EXPECT_EQ(stringValue(version), "17.5");
    plist_free(version);
    plist_free(key);
    AMDeviceDisconnect(handle);
    ASSERT_TRUE(detachNext(&expected));
  }
}

TEST_F(BackendTest, LockdownRequestsWithoutATimelyAnswerFailWithinTheBound) {
  enum class Late {
    Silent,       // the request is read and never answered
    Slow,         // every answer comes long after the bound
    NoHandshake,  // the session asks for SSL, then the handshake gets no answer
  };
  struct LateCase {
    const char* request;
    Late late;
    int expected;
  };
  const LateCase cases[] = {
      {"QueryType", Late::Silent, kAMDTimeOutError},
      {"QueryType", Late::Slow, kAMDTimeOutError},
      {"SetValue", Late::Silent, kAMDTimeOutError},
      {"StartService", Late::Silent, kAMDTimeOutError},
      {"StartSession", Late::Silent, kAMDTimeOutError},
      {"StartSession", Late::NoHandshake, kAMDSSLError},
  };
  mobilebridge::ImobiledeviceOptions options;
  options.lockdownTimeout = 300ms;
  install(options);
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    // The trace shows the kind of lateness as its number: 0 for Silent, 1 for Slow, 2 for
    // NoHandshake, so "StartSession 2" is the case with the handshake.
    SCOPED_TRACE(std::string(c.request) + " " + std::to_string(static_cast<int>(c.late)));
    testpeer::Device device = phone();
    // Latency applies to each answer of the device and not just to the request named, so Slow is
    // paired only with QueryType, where the connect already fails. The other kinds leave the
    // earlier requests working.
    if (c.late == Late::Slow)
      device.latency = 2s;  // far beyond the bound
    else if (c.late == Late::NoHandshake)
      device.sslHandshake = false;
    else
      device.lockdownFaults[c.request] = testpeer::Fault::Silent;
    peer->attach(std::move(device));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;
    const std::string request = c.request;
    if (request == "QueryType") {
      EXPECT_EQ(AMDeviceConnect(handle), c.expected);
    } else {
      ASSERT_EQ(AMDeviceConnect(handle), 0);
      if (request == "SetValue") {
        ASSERT_EQ(AMDeviceStartSession(handle), 0);  // values are set in a session
        plist_t key = text("DeviceName");
        plist_t value = text("Renamed");
        EXPECT_EQ(AMDeviceSetValue(handle, nullptr, key, value), c.expected);
        plist_free(key);
        plist_free(value);
      } else if (request == "StartSession") {
        const int connectsBefore = peer->lockdownConnectRequests();
        EXPECT_EQ(AMDeviceStartSession(handle), c.expected);
        // A second try on a new connection would make the caller wait for the bound twice, so the
        // number of connects has to stay the same.
        EXPECT_EQ(peer->lockdownConnectRequests(), connectsBefore) << "a session's failure is not tried again";
      } else {
        ASSERT_EQ(AMDeviceStartSession(handle), 0);
        uint32_t connection = 0;
        plist_t name = text("com.apple.afc");
        EXPECT_EQ(AMDeviceStartService(handle, name, &connection), c.expected);
        plist_free(name);
      }
      AMDeviceDisconnect(handle);
    }
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

// Proves that stopping the backend ends a blocked call by itself: the call sits in another thread
// with a timeout of an hour, so a return within the test's 20 seconds can only come from the
// cancellation.
TEST_F(BackendTest, ALockdownCallWaitingOnAHungDeviceReturnsWhenTheBackendStops) {
  mobilebridge::ImobiledeviceOptions options;
  options.lockdownTimeout = std::chrono::hours(1);  // only the stop can end the wait
  install(options);
  peer->setPairRecord(kUdid, "HOST-1");
  am_device* handle = arrive(phone());
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  // Sessions switch the connection to SSL and back: the clear stream goes on
  // in step after one, and the wait below is inside SSL.
  ASSERT_EQ(AMDeviceStartSession(handle), 0);
  ASSERT_EQ(AMDeviceStopSession(handle), 0);
  plist_t key = text("ProductVersion");
  plist_t version = AMDeviceCopyValue(handle, nullptr, key);
  plist_free(key);
  EXPECT_EQ(stringValue(version), "7.0.4");
  plist_free(version);
  // The session is open again before the device hangs, because setting a value needs one; the
  // request is thus really sent and waits for its answer inside SSL.
  ASSERT_EQ(AMDeviceStartSession(handle), 0);
  peer->hang(kUdid);

  std::atomic<bool> returned{false};
  // A plain int is enough: the thread writes it before it ends, and it is read only after join().
  int result = 0;
  std::thread caller([&] {
    plist_t key = text("DeviceName");
    plist_t value = text("Renamed");
    result = AMDeviceSetValue(handle, nullptr, key, value);
    plist_free(key);
    plist_free(value);
    returned = true;
  });
  // The peer lists the request once it has read it. Cancelling before that could stop the backend
  // before the call has begun to wait, which would test something else.
  const auto requested = [&] {
    const auto requests = peer->lockdownRequests();
    return std::find(requests.begin(), requests.end(), "SetValue::DeviceName") != requests.end();
  };
  EXPECT_TRUE(testsupport::waitUntil(requested, 20s));
  // The last cancellation stops the backend, as Uninitialize_Corvane makes it.
  EXPECT_EQ(AMDeviceNotificationUnsubscribe(subscription), 0);
  subscription = nullptr;
  // Not an ASSERT, because leaving the test here would destroy a thread that has not been joined,
  // and that ends the process.
  EXPECT_TRUE(testsupport::waitUntil([&] { return returned.load(); }, 20s)) << "the call still waits";
  if (!returned) peer->stop();  // ends the wait, so that the test fails instead of hanging
  caller.join();
  EXPECT_EQ(result, kAMDNotConnectedError) << "the device left under the call";
  // The hold was taken before the stop and is still the caller's to give back, even though the
  // device has gone.
  EXPECT_EQ(AMDeviceDisconnect(handle), 0);
  EXPECT_EQ(AMDeviceConnect(handle), kAMDNotConnectedError) << "the stopped backend reports no device";
}

TEST_F(BackendTest, MalformedServiceAnswersGiveFailuresWithinTheTimeout) {
  using testpeer::Fault;
  const Fault faults[] = {Fault::Close, Fault::Garbage, Fault::Oversized, Fault::Truncated, Fault::Silent};
  mobilebridge::ImobiledeviceOptions options;
  // Bounds the Silent case, the only fault here in which nothing at all comes back.
  options.serviceTimeout = 500ms;
  install(options);
  listenPaired();
  size_t expected = 0;
  for (Fault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    testpeer::Device device = phone();
    device.serviceFault = fault;
    // A reply is queued so that a receive without a message is due to the fault and not to an
    // empty queue.
    device.browseReplies.push_back(plist_new_dict());
    peer->attach(std::move(device));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;

    const uint32_t browse = startService(handle, "com.apple.mobile.installation_proxy");
    plist_t request = plist_new_dict();
    plist_dict_set_item(request, "Command", text("Browse"));
    // The result is left unchecked: depending on the fault, the trouble may show in the send or
    // only in the receive, and it is the receive that has to fail in each case.
    AMDServiceConnectionSendMessage(browse, request, kCFPropertyListBinaryFormat_v1_0);
    plist_free(request);
    plist_t message = nullptr;
    int format = 0;
    EXPECT_NE(AMDServiceConnectionReceiveMessage(browse, &message, &format), 0);
    EXPECT_EQ(message, nullptr);

    const uint32_t files = startService(handle, "com.apple.afc");
    AFCConnectionRef afc = nullptr;
    // Opening has to succeed in spite of the fault, which shows only when the first request, the
    // file information below, asks for an answer.
    ASSERT_EQ(AFCConnectionOpen(files, 0, &afc), 0);
    AFCDictionaryRef info = nullptr;
    EXPECT_NE(AFCFileInfoOpen(afc, "/", &info), 0);
    EXPECT_EQ(AFCConnectionClose(afc), 0);
    AMDeviceStopSession(handle);
    AMDeviceDisconnect(handle);
    // startService() ran twice above and each time connected and started a session, so both are
    // undone twice before the device leaves.
    AMDeviceStopSession(handle);
    AMDeviceDisconnect(handle);
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

// Starting a service in SSL reads the pair record from usbmuxd. A refused read is passing trouble
// that the start has to get over, while a handshake that the device spoils fails the start with
// kAMDSSLError.
TEST_F(BackendTest, AServiceInSslStartsThroughRefusedPairRecordReadsAndABrokenHandshakeFails) {
  using testpeer::Fault;
  struct SslCase {
    const char* name;
    int refusedReads;  // pair-record reads usbmuxd refuses as the service starts
    Fault handshake;
    int expected;
  };
  const SslCase cases[] = {
      {"refused pair-record reads", 3, Fault::None, 0},
      {"handshake answered with garbage", 0, Fault::Garbage, kAMDSSLError},
      {"handshake never answered", 0, Fault::Silent, kAMDSSLError},
  };
  const char kService[] = "com.apple.mobile.installation_proxy";
  mobilebridge::ImobiledeviceOptions options;
  options.serviceTimeout = 500ms;
  install(options);
  listenPaired();
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testpeer::Device device = phone();
    device.sslServices = {kService};
    device.serviceHandshake = c.handshake;
    peer->attach(std::move(device));
    ASSERT_TRUE(events.waitFor(++expected));
    am_device* handle = events.events().back().device;
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    ASSERT_EQ(AMDeviceStartSession(handle), 0);
    const int connectionsBefore = peer->serviceConnections(kService);
    // Set only after the session has started, so that the refusals fall on the reads made for the
    // service and do not spoil the session.
    peer->refusePairRecordReads(c.refusedReads);
    uint32_t connection = 0;
    plist_t name = text(kService);
    EXPECT_EQ(AMDeviceStartService(handle, name, &connection), c.expected);
    plist_free(name);
    // A service's port takes one connection: a refused switch is made
    // again on it, and a handshake that failed is not tried again.
    EXPECT_EQ(peer->serviceConnections(kService) - connectionsBefore, 1);
    if (c.expected == 0) {
      plist_t request = plist_new_dict();
      plist_dict_set_item(request, "Command", text("Browse"));
      EXPECT_EQ(AMDServiceConnectionSendMessage(connection, request, kCFPropertyListBinaryFormat_v1_0), 0);
      plist_free(request);
      plist_t message = nullptr;
      int format = 0;
      ASSERT_EQ(AMDServiceConnectionReceiveMessage(connection, &message, &format), 0);
      // No browse reply was queued, so this is the peer's own closing answer; receiving it shows
      // that the stream works in both directions after the refused reads.
      EXPECT_EQ(stringValue(plist_dict_get_item(message, "Status")), "Complete");
      plist_free(message);
      AMDServiceConnectionInvalidate(connection);
    }
    // Clears refusals that the case did not use up, so that none carries over to the next.
    peer->refusePairRecordReads(0);
    AMDeviceStopSession(handle);
    AMDeviceDisconnect(handle);
    peer->detach(kUdid);
    ASSERT_TRUE(events.waitFor(++expected));
  }
}

struct MuxFaultCase {
  const char* messageType;
  testpeer::Fault fault;
};

TEST_F(BackendTest, MalformedUsbmuxdAnswersGiveFailures) {
  using testpeer::Fault;
  // (A bad "ListDevices" answer is not among them: libusbmuxd then falls
  // back to listening for the device, for the rest of the process.)
  const MuxFaultCase cases[] = {
      {"Connect", Fault::Close},
      {"Connect", Fault::Garbage},
      {"Connect", Fault::Truncated},
      {"ReadPairRecord", Fault::Truncated},
      {"ReadPairRecord", Fault::Garbage},
      {"ReadPairRecord", Fault::Close},
  };
  install();
  peer->setPairRecord(kUdid, "HOST-1");
  // The phone arrives while usbmuxd still answers properly and stays for all cases; a fault covers
  // one kind of message, and the loop takes it back before the next case.
  am_device* device = arrive(phone());
  ASSERT_NE(device, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.messageType) + " " + std::to_string(static_cast<int>(c.fault)));
    peer->setMuxFault(c.messageType, c.fault);
    if (std::string(c.messageType) == "ReadPairRecord") {
      // No answer read from usbmuxd is no "unpaired".
      EXPECT_EQ(AMDeviceIsPaired(device), kAMDMuxError);
    } else {
      const int result = AMDeviceConnect(device);
      EXPECT_NE(result, 0);
      // Gives back a connect that succeeded against expectation, so that one failed case does not
      // leave a hold for the next.
      if (result == 0) AMDeviceDisconnect(device);
    }
    peer->setMuxFault(c.messageType, Fault::None);
  }
  EXPECT_NE(AMDeviceIsPaired(device), 0) << "answers are sound again";
  EXPECT_EQ(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);
}

// The restore callbacks carry no message, so each of the four static functions writes a mark of
// its own: "dfu" or "rec", with + for an arrival and - for a removal. The context leads each back
// to the instance that registered.
struct RestoreEvents {
  std::mutex mutex;
  std::vector<std::pair<std::string, am_recovery_device*>> seen;
  void add(const char* what, am_recovery_device* device) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(what, device);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  static void dfuConnect(am_recovery_device* d, void* c) { static_cast<RestoreEvents*>(c)->add("dfu+", d); }
  static void recoveryConnect(am_recovery_device* d, void* c) { static_cast<RestoreEvents*>(c)->add("rec+", d); }
  static void dfuDisconnect(am_recovery_device* d, void* c) { static_cast<RestoreEvents*>(c)->add("dfu-", d); }
  static void recoveryDisconnect(am_recovery_device* d, void* c) { static_cast<RestoreEvents*>(c)->add("rec-", d); }
};

TEST_F(BackendTest, RecoveryAndDfuDevicesReachTheirCallbacksByMode) {
  auto recovery = std::make_shared<testpeer::RecoveryPeer>();
  mobilebridge::ImobiledeviceOptions options;
  // The test keeps its own hold on the source, through which it plugs and unplugs devices after
  // the backend has taken it.
  options.recovery = recovery;
  install(options);
  RestoreEvents restore;
  ASSERT_EQ(AMRestoreRegisterForDeviceNotifications(&RestoreEvents::dfuConnect, &RestoreEvents::recoveryConnect,
                                                    &RestoreEvents::dfuDisconnect, &RestoreEvents::recoveryDisconnect,
                                                    0, &restore),
            0);
  recovery->plug(0xABC, 0x1227);  // DFU
  recovery->plug(0xABC, 0x1227);  // the same again: nothing new
  recovery->plug(0xDEF, 0x1281);  // recovery
  recovery->plug(0x999, 0x4242);  // not a mode of either kind
  // Four plugs give two callbacks: the repeated device and the one in neither mode are dropped.
  // The count goes on to 4 with the removals and to 5 when one device returns.
  ASSERT_TRUE(testsupport::waitUntil([&] { return restore.size() == 2; }));
  std::vector<std::pair<std::string, am_recovery_device*>> seen;
  {
    std::lock_guard<std::mutex> lock(restore.mutex);
    seen = restore.seen;
  }
  EXPECT_EQ(seen[0].first, "dfu+");
  EXPECT_EQ(seen[1].first, "rec+");
  am_recovery_device* dfu = seen[0].second;
  am_recovery_device* rec = seen[1].second;
  EXPECT_EQ(AMDFUModeDeviceGetECID(dfu), 0xABCu);
  EXPECT_EQ(AMRecoveryModeDeviceGetECID(rec), 0xDEFu);

  EXPECT_EQ(AMRecoveryModeDeviceSetAutoBoot(rec, 1), 0);
  EXPECT_EQ(AMRecoveryModeDeviceReboot(rec), 0);
  EXPECT_EQ(AMRecoveryModeDeviceSetAutoBoot(dfu, 1), kAMDUnsupportedError) << "a DFU device has no boot settings";
  // The peer writes the ECID in decimal: 0xDEF is 13*256 + 14*16 + 15 = 3567. The refused call for
  // the DFU device is missing from the list, so it was stopped before it reached the source.
  EXPECT_EQ(recovery->calls(), (std::vector<std::string>{"auto-boot 3567 on", "reboot 3567"}));

  // A second registration with a context of its own; it goes on after the first is cancelled and
  // then serves as the measure for it.
  RestoreEvents late;
  ASSERT_EQ(AMRestoreRegisterForDeviceNotifications(&RestoreEvents::dfuConnect, &RestoreEvents::recoveryConnect,
                                                    &RestoreEvents::dfuDisconnect, &RestoreEvents::recoveryDisconnect,
                                                    0, &late),
            0);
  ASSERT_TRUE(testsupport::waitUntil([&] { return late.size() == 2; })) << "present devices reach a late register";

  // Removals carry mode 0, as libirecovery 1.0.0 sends them.
  recovery->unplug(0xABC);
  // Since a removal does not say which mode the device was in, the backend has to remember it from
  // the arrival to choose between the two removal callbacks.
  recovery->unplug(0xDEF);
  ASSERT_TRUE(testsupport::waitUntil([&] { return restore.size() == 4; }));
  {
    std::lock_guard<std::mutex> lock(restore.mutex);
    EXPECT_EQ(restore.seen[2], std::make_pair(std::string("dfu-"), dfu));
    EXPECT_EQ(restore.seen[3], std::make_pair(std::string("rec-"), rec));
  }
  EXPECT_EQ(AMRecoveryModeDeviceReboot(rec), kAMDNotConnectedError) << "the device has gone";
  EXPECT_EQ(AMRecoveryModeDeviceGetECID(rec), 0xDEFu) << "the handle stays valid";

  // Back in the same mode: announced again under the same handle.
  recovery->plug(0xDEF, 0x1280);
  // It returned with 0x1280 after 0x1281 before. Both numbers count as recovery mode, so the
  // handle has to be the old one.
  ASSERT_TRUE(testsupport::waitUntil([&] { return restore.size() == 5; }));
  {
    std::lock_guard<std::mutex> lock(restore.mutex);
    EXPECT_EQ(restore.seen[4], std::make_pair(std::string("rec+"), rec));
  }

  EXPECT_EQ(AMRestoreUnregisterForDeviceNotifications(&restore), 0);
  recovery->plug(0x123, 0x1280);
  // `late` has heard two present devices, two removals, one return and this plug, 6 in all. Once
  // it has the sixth, a count still at 5 in `restore` shows that the cancelled registration was
  // passed over.
  ASSERT_TRUE(testsupport::waitUntil([&] { return late.size() == 6; }));
  EXPECT_EQ(restore.size(), 5u) << "nothing after unregistering";
}

// The watch begins with the first registration and not when the backend is made, so install()
// succeeds and the failure comes out of the registration.
TEST_F(BackendTest, RecoveryWatchThatCannotStartIsReported) {
  auto recovery = std::make_shared<testpeer::RecoveryPeer>();
  recovery->setStartResult(kAMDRecoveryError);
  mobilebridge::ImobiledeviceOptions options;
  options.recovery = recovery;
  install(options);
  // Capturing can begin after install(), since the message is expected from the registration that
  // follows.
  testsupport::LogCapture log;
  RestoreEvents restore;
  EXPECT_NE(AMRestoreRegisterForDeviceNotifications(&RestoreEvents::dfuConnect, &RestoreEvents::recoveryConnect,
                                                    &RestoreEvents::dfuDisconnect, &RestoreEvents::recoveryDisconnect,
                                                    0, &restore),
            0);
  bool logged = false;
  for (const auto& line : log.lines()) logged = logged || line.tag == "ZEPH";
  EXPECT_TRUE(logged);
}

}  // namespace
