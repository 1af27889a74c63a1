// SPDX-License-Identifier: LGPL-2.1-or-later
// Mobile devices arriving and leaving through the manager, on the simulated
// backend: the event sequences, pairing outcomes, recovery/DFU devices,
// retries and the manager's shutdown.
#include "mobile_fixture.h"

#include <algorithm>
#include <thread>

using mobiletest::Gate;
using mobiletest::ManagerTest;

namespace {

// Holds only the dictionary entries. Tests that call setDomainXml themselves add the enclosing
// plist and dict. The version is below 7, which matters for the event a failed pairing raises: 11
// here, where version 7 or later gives 16.
const std::string kDefaultDomain =
    "<key>DeviceName</key><string>Pocket</string>"
    "<key>ProductVersion</key><string>6.1.3</string>"
    "<key>UniqueDeviceID</key><string>udid-1</string>";

// The constant does not fit a signed 32-bit int, so the cast makes it negative (-402653165). Log
// checks build their text from this int with std::to_string and therefore expect the negative
// decimal form.
constexpr int kSomeError = static_cast<int>(0xE8000013);

// Keeps the order and the repetitions of the calls but drops the rest, such as AMDeviceCopyValue,
// so an expected sequence does not depend on how many values are read in between.
std::vector<std::string> connectionCalls(const std::vector<std::string>& operations) {
  static const std::set<std::string> kept = {"AMDeviceConnect",      "AMDeviceIsPaired",    "AMDevicePair",
                                             "AMDeviceValidatePairing", "AMDeviceStartSession", "AMDeviceStartService",
                                             "AMDeviceStopSession",  "AMDeviceDisconnect"};
  std::vector<std::string> out;
  for (const auto& op : operations)
    if (kept.count(op)) out.push_back(op);
  return out;
}

class ArrivalTest : public ManagerTest {
 protected:
  // Retries run on threads of their own; the backend's callbacks on its thread.
  std::thread::id mainThread = std::this_thread::get_id();

  // Calls retryConnect until an attempt starts: right after an attempt has
  // raised its last event, its thread may still be finishing, and a call
  // then starts nothing. Checking before each call keeps it to one attempt.
  // Holds the retry thread at its CONNECTING event: `held` opens when it gets
  // there, and it goes on once `release` opens. Events still reach the
  // recording listener first.
  void holdRetryAtConnecting(Gate& held, Gate& release) {
    // Install this only after the arrival has finished: it stops a CONNECTING event on whatever
    // thread is not the test's own, and an arrival's event would be held as well. The gates are
    // captured by reference and must outlive the hook. The old hook is copied into the capture
    // before the assignment replaces it, so it still runs first.
    listener.hook = [this, &held, &release, previous = listener.hook](IPod_Event_Type e, IIPod* d) {
      previous(e, d);
      if (e == IPOD_EVENT_CONNECTING && std::this_thread::get_id() != mainThread) {
        held.open();
        release.wait();
      }
    };
  }

  void retryWhenIdle(IIPod* device, testsupport::LogCapture& log) {
    // Earlier attempts have logged the same line, so success is a rise above this count, for
    // example from 1 to 2, and not a fixed number. The caller's log capture must already exist
    // when this is called. A failed assertion leaves only this helper, and the calling test
    // carries on.
    const size_t before = log.count("Ready to retry connecting");
    ASSERT_TRUE(testsupport::waitUntil([&] {
      if (log.count("Ready to retry connecting") > before) return true;
      medium->retryConnect(device);
      return false;
    }));
  }
};

TEST_F(ArrivalTest, PairedDeviceIsAnnouncedOpenedAndListedUnderItsIdentifier) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->addBrowseReplyXml(h,
                           "<plist><dict><key>Status</key><string>Complete</string><key>CurrentList</key><array>"
                           "<dict><key>CFBundleIdentifier</key><string>com.example.app</string></dict>"
                           "</array></dict></plist>");
  });

  // 10 opens the attempt, 15 follows the successful pairing, and 0 and 1 are raised as the device
  // is added and opened. The order is part of what the host sees, so the whole list is compared.
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  const auto devices = eventDevices();
  ASSERT_EQ(devices.size(), 4u);
  for (IIPod* d : devices) EXPECT_EQ(d, devices[0]);
  IIPod* device = devices[0];
  EXPECT_EQ(medium->getIPodCount(), 1u);
  EXPECT_EQ(medium->getIPodByMountPoint("udid-1"), device);
  EXPECT_EQ(medium->getIPodByAmdevice(handle), device);
  EXPECT_EQ(device->getDeviceType(), IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(device->getName(), "Pocket");
  // Applications come from open(), which reads inside a session.
  EXPECT_TRUE(device->getAllAppInfos().contains("com.example.app"));

  // Arrival: connect, read, pairing checks, notification proxy inside a
  // session, disconnect; then open(): connect, session, reads, disconnect.
  EXPECT_EQ(connectionCalls(sim->operations("udid-1")),
            (std::vector<std::string>{"AMDeviceConnect", "AMDeviceIsPaired", "AMDeviceValidatePairing",
                                      "AMDeviceStartSession", "AMDeviceStartService", "AMDeviceStopSession",
                                      "AMDeviceDisconnect", "AMDeviceConnect", "AMDeviceStartSession",
                                      "AMDeviceStopSession", "AMDeviceDisconnect"}));
  // The notification proxy asks for the four change notifications.
  EXPECT_EQ(sim->observations(handle),
            (std::vector<std::string>{"com.apple.mobile.application_installed",
                                      "com.apple.mobile.application_uninstalled",
                                      "com.apple.mobile.lockdown.disk_usage_changed",
                                      "com.apple.mobile.lockdown.device_name_changed"}));
  EXPECT_TRUE(sim->hasListener(handle));
  auto* ipod = dynamic_cast<IPod*>(device);
  ASSERT_NE(ipod, nullptr);
  ASSERT_NE(ipod->getMobileData(), nullptr);
  EXPECT_EQ(ipod->getMobileData()->device, handle);
  EXPECT_NE(ipod->getMobileData()->notifyConnection, 0u);

  // It left the connect-failed list: a retry starts nothing.
  const size_t connects = sim->count("AMDeviceConnect");
  medium->retryConnect(device);
  settle();
  EXPECT_EQ(sim->count("AMDeviceConnect"), connects);
}

TEST_F(ArrivalTest, OpenThatCannotConnectStillReportsConnected) {
  startDetect();
  am_device* handle = sim->addDevice("udid-1");
  sim->setDomainXml(handle, "", "<plist><dict>" + kDefaultDomain + "</dict></plist>");
  // Once paired, the device refuses further connections: open() cannot read.
  listener.hook = [this, handle, previous = listener.hook](IPod_Event_Type e, IIPod* d) {
    previous(e, d);
    // The failure is set only after the arrival's own connection has succeeded. Set before attach,
    // it would make the arrival itself fail with 12, and open() would not be reached.
    if (e == IPOD_EVENT_PAIRED) sim->setResult(handle, "AMDeviceConnect", kSomeError);
  };
  sim->attach(handle);
  settle();

  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  // Refused calls are counted too: one connection made by the arrival and one refused to open().
  EXPECT_EQ(sim->count("AMDeviceConnect"), 2u);
  EXPECT_EQ(sim->count("AMDeviceStartSession"), 1u);  // the arrival's only
  EXPECT_EQ(eventDevices()[0]->getName(), "Pocket");  // what the arrival read stays
}

TEST_F(ArrivalTest, ConnectionFailureDiscardsAndDestroysTheDevice) {
  testsupport::LogCapture log;
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->setResult(h, "AMDeviceConnect", kSomeError); });

  EXPECT_EQ(codes(), (std::vector<int>{10, 12, 9}));
  // The object behind these pointers is discarded after 9, so the test compares them but reads
  // nothing through them.
  const auto devices = eventDevices();
  EXPECT_EQ(devices[0], devices[1]);
  EXPECT_EQ(devices[1], devices[2]);
  EXPECT_EQ(medium->getIPodCount(), 0u);
  EXPECT_TRUE(log.contains("zephlin", 1, "connect failed, ret code: " + std::to_string(kSomeError)));
  EXPECT_EQ(sim->count("AMDeviceDisconnect"), 0u);  // nothing to disconnect
  EXPECT_EQ(sim->count("AMDeviceCopyValue"), 0u);
}

TEST_F(ArrivalTest, ValidationFailureOfAPairedDeviceLeavesItWaitingForARetry) {
  testsupport::LogCapture log;
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->setResult(h, "AMDeviceValidatePairing", kSomeError); });

  // There is no 9 here, unlike after a failed connection: the device stays listed so that a later
  // retry can use the same object.
  EXPECT_EQ(codes(), (std::vector<int>{10, 12}));
  EXPECT_EQ(medium->getIPodCount(), 1u);
  EXPECT_TRUE(log.contains("zephlin", 1, "Validate error but not re pair " + std::to_string(kSomeError)));
  // The connection was opened before validation failed, so the failing path has to close it as
  // well.
  EXPECT_EQ(sim->count("AMDeviceConnect"), sim->count("AMDeviceDisconnect"));
  EXPECT_EQ(sim->count("AMDevicePair"), 0u);
  EXPECT_TRUE(log.contains("IPODM", 1, "Finished notify"));
}

struct PairingCase {
  const char* name;
  bool paired;
  // Used only when `paired` is false, because no pairing call is made for a device that is already
  // paired.
  int pairResult;
  int validateResult;
  const char* version;  // XML of the "ProductVersion" value, or null for none
  int expectedEvent;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by name. Without it, a
// failure would show the struct as raw bytes, pointers included.
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

class PairingImpossibleTest : public ManagerTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingImpossibleTest, RaisesThePairingEventAndKeepsTheDeviceListed) {
  const PairingCase& c = GetParam();
  testsupport::LogCapture log;
  startDetect();
  const std::string domain = "<key>DeviceName</key><string>Pocket</string>" +
                             (c.version ? "<key>ProductVersion</key>" + std::string(c.version) : std::string());
  plug("udid-1", domain, [&](am_device* h) {
    sim->setPaired(h, c.paired);
    if (!c.paired) sim->setResult(h, "AMDevicePair", c.pairResult);
    sim->setResult(h, "AMDeviceValidatePairing", c.validateResult);
  });

  // The attempt ends with the pairing event. Neither 0 nor 1 follows, and no 9, so the device is
  // neither announced as added nor discarded.
  EXPECT_EQ(codes(), (std::vector<int>{10, c.expectedEvent}));
  EXPECT_EQ(medium->getIPodCount(), 1u);
  EXPECT_EQ(sim->count("AMDevicePair"), c.paired ? 0u : 1u);
  EXPECT_EQ(log.contains("zephlin", 1, "AMDeviceIsPaired failed 0"), !c.paired);
  // Validation is called even after pairing has failed. PairFailsOnVersion10 lets it succeed and
  // still expects 16, so a good validation does not cover up a failed pairing.
  EXPECT_EQ(sim->count("AMDeviceValidatePairing"), 1u);
  EXPECT_EQ(sim->count("AMDeviceConnect"), sim->count("AMDeviceDisconnect"));
  EXPECT_EQ(sim->count("AMDeviceStartSession"), 0u);
}

// The cases below keep a pointer into this string, so it must live as long as they do and be
// defined before them. Its 260 nines would count as a version above 7 if they were read, yet the
// case expects 11, the same event as for a version that is not known.
const std::string kLongVersion = "<string>" + std::string(260, '9') + "</string>";

// Version 7 or later gives 16 whatever the cause. Below that, or with no readable version, a
// passcode error gives 13 and other failures give 11. So the passcode error yields 13 on 6.1.3 but
// 16 on 7.0.4. The 10.2 case guards against comparing versions as text, where "10" would sort
// before "7".
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingImpossibleTest,
    ::testing::Values(
        PairingCase{"PairFailsOnVersion6", false, kSomeError, kAMDInvalidPairRecordError, "<string>6.1.3</string>", 11},
        PairingCase{"PasscodeOnVersion6", false, kAMDPasswordProtectedError, kAMDInvalidPairRecordError,
                    "<string>6.1.3</string>", 13},
        PairingCase{"PasscodeOnVersion7", false, kAMDPasswordProtectedError, kAMDInvalidPairRecordError,
                    "<string>7.0.4</string>", 16},
        PairingCase{"PairFailsOnVersion10", false, kSomeError, 0, "<string>10.2</string>", 16},
        PairingCase{"PairedButRecordInvalid", true, 0, kAMDInvalidPairRecordError, "<string>6.1.3</string>", 11},
        PairingCase{"PairedRecordInvalidOnVersion7", true, 0, kAMDInvalidPairRecordError, "<string>7.0</string>", 16},
        PairingCase{"NoVersion", false, kAMDPasswordProtectedError, 0, nullptr, 13},
        PairingCase{"VersionNotAString", false, kSomeError, 0, "<integer>9</integer>", 11},
        PairingCase{"VersionTooLongForItsBuffer", false, kSomeError, 0, kLongVersion.c_str(), 11}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

TEST_F(ArrivalTest, DepartureOfAListedDeviceRemovesIt) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain);
  ASSERT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  IIPod* device = eventDevices()[0];
  listener.clear();

  sim->detach(handle);
  settle();
  EXPECT_EQ(codes(), (std::vector<int>{14, 2, 3}));
  for (IIPod* d : eventDevices()) EXPECT_EQ(d, device);
  EXPECT_EQ(medium->getIPodCount(), 0u);
  // The object outlives its removal from the list, which is why it can still be asked for its
  // state here.
  EXPECT_TRUE(device->isClosed());
}

TEST_F(ArrivalTest, DepartureOfAnUnknownHandleAnnouncesAndRemovesAnObjectMadeForIt) {
  startDetect();
  am_device* handle = sim->addDevice("udid-9");
  // Message 2 is a departure. The device was added to the backend but not attached, so the manager
  // meets this handle for the first time as it leaves and has to make an object to carry the
  // events.
  sim->announce(handle, 2);
  settle();

  EXPECT_EQ(codes(), (std::vector<int>{14, 2, 3}));
  const auto devices = eventDevices();
  EXPECT_EQ(devices[0], devices[1]);
  EXPECT_EQ(devices[0]->getMountPoint(), "udid-9");
  EXPECT_EQ(medium->getIPodCount(), 0u);
}

TEST_F(ArrivalTest, DepartureRemovesTheFirstDeviceListedUnderTheIdentifier) {
  startDetect();
  plug("udid-1", kDefaultDomain);
  IIPod* first = eventDevices()[0];
  listener.clear();
  // A departure for a different handle that carries the same identifier.
  am_device* other = sim->addDevice("udid-1");
  sim->announce(other, 2);
  settle();

  EXPECT_EQ(codes(), (std::vector<int>{14, 2, 3}));
  const auto devices = eventDevices();
  EXPECT_NE(devices[0], first);  // 14 for the object made for the new handle
  EXPECT_EQ(devices[1], first);  // 2 and 3 for the device listed first
  EXPECT_EQ(medium->getIPodCount(), 1u);
  // Removal goes by identifier and takes the first match. The object just made for the new handle
  // therefore stays behind as the one listed device, although the departure was its own.
  EXPECT_EQ(medium->getIPodByIndex(0), devices[0]);
}

TEST_F(ArrivalTest, DeviceNotOnUsbProducesNothing) {
  testsupport::LogCapture log;
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->setInterfaceType(h, 2); });

  EXPECT_TRUE(listener.codes().empty());
  EXPECT_EQ(medium->getIPodCount(), 0u);
  // The interface query is the only call made: the phone is turned away before a connection is
  // opened. The log agrees, as even the closing "Finished notify" line is missing.
  EXPECT_EQ(sim->operations("udid-1"), std::vector<std::string>{"AMDeviceGetInterfaceType"});
  for (const auto& line : log.lines()) EXPECT_NE(line.tag, "IPODM") << line.message;
}

TEST_F(ArrivalTest, OtherMessageListsAnObjectWithoutEvents) {
  testsupport::LogCapture log;
  startDetect();
  am_device* handle = sim->addDevice("udid-3");
  // Message 3 is neither an arrival (1) nor a departure (2). The handle still gets an object in
  // the list, but no events are raised for it.
  sim->announce(handle, 3);
  settle();

  EXPECT_TRUE(listener.codes().empty());
  ASSERT_EQ(medium->getIPodCount(), 1u);
  IIPod* device = medium->getIPodByIndex(0);
  EXPECT_EQ(device->getMountPoint(), "udid-3");
  EXPECT_TRUE(log.contains("IPODM", 1, "Finished notify"));
  // No event carried this object to a listener, so the test destroys it itself.
  medium->deleteIPod(&device);
}

TEST_F(ArrivalTest, ServiceThatDoesNotStartStillAddsTheDevice) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->setServiceResult(h, "com.apple.mobile.notification_proxy", kSomeError);
  });
  // The notification proxy is optional. Without it the device only goes unobserved, and the
  // arrival raises the same events as usual.
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  EXPECT_EQ(sim->count("AMDObserveNotification"), 0u);
  EXPECT_FALSE(sim->hasListener(handle));
}

TEST_F(ArrivalTest, SessionThatDoesNotStartStillAddsTheDevice) {
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->setResult(h, "AMDeviceStartSession", kSomeError); });
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  // A service is started only inside a session, so with the session refused it is not even tried.
  EXPECT_EQ(sim->count("AMDeviceStartService"), 0u);
  EXPECT_EQ(sim->count("AMDeviceConnect"), sim->count("AMDeviceDisconnect"));
}

TEST_F(ArrivalTest, ForwardedDeviceNotificationsRaiseNoEvent) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain);
  listener.clear();
  sim->deliverNotification(handle, "com.apple.mobile.application_installed");
  sim->deliverNotification(handle, "com.apple.mobile.lockdown.device_name_changed");
  settle();
  EXPECT_TRUE(listener.codes().empty());
}

TEST_F(ArrivalTest, EveryConnectedMessageAttachesAFreshRecord) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain);
  auto* device = dynamic_cast<IPod*>(eventDevices()[0]);
  ASSERT_NE(device, nullptr);
  _mobile_t* first = device->getMobileData();
  listener.clear();

  // No departure lies between the two arrivals. The whole sequence runs again and raises 0 and 1 a
  // second time, but for the object already listed, so the count stays at 1.
  sim->announce(handle, 1);  // the same handle connects again
  settle();
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  EXPECT_EQ(eventDevices()[0], device);  // found by its handle
  EXPECT_NE(device->getMobileData(), first);
  EXPECT_EQ(first->device, handle);  // the earlier record is still valid
  EXPECT_EQ(medium->getIPodCount(), 1u);
}

struct RecoveryCase {
  const char* name;
  bool dfu;
  int connected;
  int disconnected;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryArrivalTest : public ManagerTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryArrivalTest, ConnectAndLeaveRaiseTheirEventsOnce) {
  const RecoveryCase& c = GetParam();
  startDetect();
  am_recovery_device* handle = c.dfu ? sim->addDfuDevice(0x1234) : sim->addRecoveryDevice(0x1234);
  settle();
  ASSERT_EQ(codes(), (std::vector<int>{c.connected}));
  IIPod* device = eventDevices()[0];
  EXPECT_EQ(device->recDevice(), handle);
  EXPECT_EQ(device->getDeviceType(), IIPod::DEVICE_TYPE_MOBILE);
  // A recovery or DFU device is known only by its recovery handle. Lookups by that handle must be
  // used for it, since its ordinary device handle is null.
  EXPECT_EQ(device->amDevice(), nullptr);
  EXPECT_EQ(medium->getIPodByRecoverDevice(handle), device);

  sim->announceRecovery(handle, true);  // the same handle again: nothing
  settle();
  EXPECT_EQ(codes().size(), 1u);
  EXPECT_EQ(medium->getIPodCount(), 1u);

  sim->removeRecoveryDevice(handle);
  settle();
  EXPECT_EQ(codes(), (std::vector<int>{c.connected, c.disconnected}));
  EXPECT_EQ(eventDevices()[1], device);
  EXPECT_EQ(medium->getIPodCount(), 0u);

  // The handle serves only as a key here. With no listed device matching it, a second departure
  // must not raise the disconnect event again.
  sim->announceRecovery(handle, false);  // not listed any more: nothing
  settle();
  EXPECT_EQ(codes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecoveryArrivalTest,
                         ::testing::Values(RecoveryCase{"Dfu", true, 4, 5}, RecoveryCase{"Recovery", false, 6, 7}),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST_F(ArrivalTest, RecoveryCallbacksWithANullHandleDoNothing) {
  startDetect();
  plug("udid-1", kDefaultDomain);  // a listed device whose recovery handle is null
  listener.clear();
  // Called directly, so the handlers run on this thread and nothing has to be awaited. The listed
  // phone has a null recovery handle, so a lookup that accepted null would match it and raise
  // events for a healthy device. The handlers must stop before searching.
  IPodMedium::AMDFUDiconnectNotification(nullptr, medium);
  IPodMedium::AMRecoveryConnectNotification(nullptr, medium);
  notifyUnNormalDevice(nullptr, nullptr, IPOD_EVENT_DFU_CONNECTED);
  EXPECT_TRUE(listener.codes().empty());
  EXPECT_EQ(medium->getIPodCount(), 1u);
}

TEST_F(ArrivalTest, RetryMakesOneAttemptPerCall) {
  testsupport::LogCapture log;
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->setPaired(h, false);
    sim->setResult(h, "AMDevicePair", kSomeError);
  });
  ASSERT_EQ(codes(), (std::vector<int>{10, 11}));
  IIPod* device = eventDevices()[0];

  // A failing attempt: the same events again, and the device waits again.
  medium->retryConnect(device);
  ASSERT_TRUE(listener.waitForCount(4));
  // The second disconnect marks the failed attempt's connection as closed. The event count alone
  // is not enough, because an attempt raises its last event before it has finished.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->count("AMDeviceDisconnect") == 2; }));
  EXPECT_EQ(codes(), (std::vector<int>{10, 11, 10, 11}));
  EXPECT_EQ(eventDevices()[2], device);

  // The user unlocks the device: the next attempt pairs and adds it.
  sim->clearResult(handle, "AMDevicePair");
  retryWhenIdle(device, log);
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
  // Three attempts end with this line: the arrival, the failed retry and the successful one. The
  // retry line checked next appears only twice, because the arrival does not log it.
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("Finished notify") == 3; }));
  EXPECT_EQ(log.count("Ready to retry connecting"), 2u);
  EXPECT_EQ(codes(), (std::vector<int>{10, 11, 10, 11, 10, 15, 0, 1}));
  EXPECT_EQ(medium->getIPodCount(), 1u);
}

TEST_F(ArrivalTest, SecondRetryWhileOneIsRunningStartsNoThread) {
  testsupport::LogCapture log;
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->setPaired(h, false);
    sim->setResult(h, "AMDevicePair", kSomeError);
  });
  IIPod* device = eventDevices()[0];

  // Hold the retry at its first event, when it has put the device back into
  // the connect-failed list.
  Gate release;
  Gate held;
  holdRetryAtConnecting(held, release);
  medium->retryConnect(device);
  held.wait();
  // The device is back in the connect-failed list at this moment, so the list alone would let
  // these calls through. They must be dropped because an attempt is running, and not queued: the
  // totals below allow a single retry.
  medium->retryConnect(device);
  medium->retryConnect(device);
  release.open();
  ASSERT_TRUE(listener.waitForCount(4));
  ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("Finished notify") == 2; }));
  EXPECT_EQ(log.count("Ready to retry connecting"), 1u);
  // One connection from the arrival and one from the retry that was held.
  EXPECT_EQ(sim->count("AMDeviceConnect"), 2u);

  // Once it has failed, the next call retries again.
  retryWhenIdle(device, log);
  ASSERT_TRUE(listener.waitForCount(6));
  EXPECT_EQ(log.count("Ready to retry connecting"), 2u);
}

TEST_F(ArrivalTest, RetryOfADeviceThatIsNotWaitingDoesNothing) {
  testsupport::LogCapture log;
  startDetect();
  plug("udid-1", kDefaultDomain);
  medium->retryConnect(eventDevices()[0]);
  medium->retryConnect(nullptr);
  settle();
  EXPECT_EQ(log.count("Ready to retry connecting"), 0u);
  // A retry would have made a third connection. Devices that were added successfully are not in
  // the connect-failed list, and a null pointer is accepted and ignored.
  EXPECT_EQ(sim->count("AMDeviceConnect"), 2u);  // the arrival and open()
}

TEST_F(ArrivalTest, UninitializeWaitsForARunningRetry) {
  startDetect();
  plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->setPaired(h, false);
    sim->setResult(h, "AMDevicePair", kSomeError);
  });
  Gate release;
  Gate held;
  holdRetryAtConnecting(held, release);
  medium->retryConnect(eventDevices()[0]);
  held.wait();

  size_t eventsWhenDone = 0;
  // The shutdown needs a thread of its own because it blocks until the retry ends, and the retry
  // ends only after this thread opens `release`. Called here directly, it would deadlock. The
  // events are counted as soon as the shutdown returns, so one raised later would be missing from
  // the number.
  std::thread closer([&] {
    Uninitialize_Corvane();
    eventsWhenDone = listener.events().size();
  });
  // Once the subscriptions are cancelled the shutdown is under way.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->subscriptionCount() == 0; }));
  release.open();
  closer.join();
  EXPECT_EQ(eventsWhenDone, 4u);  // the retry's 10 and 11 came before the manager went
  EXPECT_EQ(sim->restoreRegistrationCount(), 0);
}

TEST_F(ArrivalTest, NoCallbackReachesTheManagerAfterUninitialize) {
  startDetect();
  EXPECT_EQ(sim->subscriptionCount(), 1);
  EXPECT_EQ(sim->restoreRegistrationCount(), 1);
  Uninitialize_Corvane();
  EXPECT_EQ(sim->subscriptionCount(), 0);
  EXPECT_EQ(sim->restoreRegistrationCount(), 0);
  sim->attach(sim->addDevice("udid-1"));
  sim->addDfuDevice(7);
  // The manager is gone, so it is the backend that is waited for: its callbacks must have had
  // their chance to run before the empty log means anything.
  sim->waitIdle();
  EXPECT_TRUE(listener.codes().empty());
  EXPECT_EQ(sim->count("AMDeviceConnect"), 0u);
}

TEST_F(ArrivalTest, DevicesAttachedBeforeDetectionStartsAreAnnounced) {
  am_device* handle = sim->addDevice("udid-1");
  sim->setDomainXml(handle, "", "<plist><dict>" + kDefaultDomain + "</dict></plist>");
  sim->attach(handle);
  sim->addRecoveryDevice(5);
  settle();
  // Attaching reaches nobody before the subscription exists. Both devices are reported only when
  // detection starts.
  EXPECT_TRUE(listener.codes().empty());
  startDetect();
  settle();
  auto events = codes();
  // The phone and the recovery device are handled independently and their events may interleave,
  // so only the set is checked: 6 belongs to the recovery device and the other four to the phone.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<int>{0, 1, 6, 10, 15}));
}

TEST_F(ArrivalTest, SecondStartKeepsOneSubscription) {
  startDetect();
  startDetect();
  EXPECT_EQ(sim->subscriptionCount(), 1);
  EXPECT_EQ(sim->restoreRegistrationCount(), 1);
  plug("udid-1", kDefaultDomain);
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
}

TEST_F(ArrivalTest, StartFailsWhenTheBridgeDoesNotLoad) {
  testsupport::LogCapture log;
  // For Load, 0 means failure, the reverse of the AM calls, where 0 means success.
  sim->setResult("Load", 0);
  EXPECT_FALSE(medium->startIPhoneDetect());
  EXPECT_TRUE(log.contains("zephlin", 0, "load itunes service error!"));
  EXPECT_EQ(sim->count("AMDeviceNotificationSubscribe"), 0u);
}

TEST_F(ArrivalTest, StartFailsWhenASubscriptionFails) {
  testsupport::LogCapture log;
  sim->setResult("AMRestoreRegisterForDeviceNotifications", kSomeError);
  // The two registrations are made one after the other, and this one fails second. The call
  // reports false although the first registration remains, so false does not mean that no events
  // will come.
  EXPECT_FALSE(medium->startIPhoneDetect());
  EXPECT_TRUE(log.contains("zephlin", 0, "device notification error!"));
  // The device callback stays registered and works.
  EXPECT_EQ(sim->subscriptionCount(), 1);
  plug("udid-1", kDefaultDomain);
  EXPECT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));

  // A later start completes the registrations without doubling the first.
  sim->setResult("AMRestoreRegisterForDeviceNotifications", 0);
  listener.clear();
  // The second call keeps the existing subscription and adds only the missing registration. Both
  // counts must end at 1, since a doubled subscription would deliver each arrival twice.
  EXPECT_TRUE(medium->startIPhoneDetect());
  settle();
  EXPECT_EQ(sim->subscriptionCount(), 1);
  EXPECT_EQ(sim->restoreRegistrationCount(), 1);
}

// The events recorded for one device object, in order.
std::vector<int> codesFor(const testsupport::RecordingListener& listener, IIPod* device) {
  std::vector<int> out;
  for (const auto& e : listener.events())
    if (e.device == device) out.push_back(static_cast<int>(e.event));
  return out;
}

TEST_F(ArrivalTest, APhoneThatStopsAnsweringHoldsUpNoOtherDevice) {
  startDetect();
  am_device* hung = sim->addDevice("hung");
  sim->setDomainXml(hung, "", "<plist><dict>" + kDefaultDomain + "</dict></plist>");
  sim->stallCalls(hung, "AMDeviceConnect", true);
  sim->attach(hung);
  // The phone's work must really be stuck inside the call before the others arrive. Otherwise they
  // might be served before the stall and show nothing.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->stalledCalls() == 1; }));

  // Another phone and a recovery device arrive, and the hung phone's own
  // departure queues behind its arrival.
  am_device* other = sim->addDevice("other");
  sim->setDomainXml(other, "", "<plist><dict><key>UniqueDeviceID</key><string>other</string></dict></plist>");
  sim->attach(other);
  sim->addRecoveryDevice(9);
  sim->detach(hung);
  // Only the other phone can raise this while the first one hangs in its connect call.
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
  ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_RECOVERY_CONNECTED));
  IIPod* otherDevice = medium->getIPodByMountPoint("other");
  ASSERT_NE(otherDevice, nullptr);
  EXPECT_EQ(codesFor(listener, otherDevice), (std::vector<int>{10, 15, 0, 1}));
  // A timeout of zero only asks whether work is left and does not wait for it.
  EXPECT_FALSE(medium->waitForDeviceWork(std::chrono::milliseconds(0)));  // the hung phone's work waits

  // Once it answers, its events come in order: its arrival (which finds it
  // gone and discards it), then its departure.
  sim->stallCalls(hung, "AMDeviceConnect", false);
  settle();
  std::vector<int> hungCodes;
  // The hung phone's events are picked by exclusion, because no single pointer identifies them:
  // its first object is discarded after 9, and the departure then finds nothing listed and makes
  // another one.
  for (const auto& e : listener.events())
    if (e.device != otherDevice && e.event != IPOD_EVENT_RECOVERY_CONNECTED) hungCodes.push_back(e.event);
  EXPECT_EQ(hungCodes, (std::vector<int>{10, 12, 9, 14, 2, 3}));
}

TEST_F(ArrivalTest, UninitializeIsBoundedWhenAPhoneHangs) {
  startDetect();
  am_device* hung = sim->addDevice("hung");
  sim->stallCalls(hung, "AMDeviceConnect", true);
  sim->setResult(hung, "AMDeviceConnect", kSomeError);  // fails once it answers
  sim->attach(hung);
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->stalledCalls() == 1; }));

  Uninitialize_Corvane();  // returns although the phone's work still hangs
  EXPECT_EQ(GetIPodMedium(), nullptr);
  EXPECT_EQ(sim->subscriptionCount(), 0);
  // The call is still stuck after the shutdown has returned, which proves the shutdown did not
  // wait for it to finish.
  EXPECT_EQ(sim->stalledCalls(), 1);

  // When the phone answers at last, its work ends without reaching the host
  // (the manager it belonged to destroys itself and the discarded object).
  sim->stallCalls(hung, "AMDeviceConnect", false);
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->count("AMDeviceConnect") == 1; }));
  // Even 10, the first event of an attempt, must be missing here.
  EXPECT_TRUE(listener.codes().empty());
}

TEST_F(ArrivalTest, TappingTrustRerunsTheArrivalOnTheSameObject) {
  testsupport::LogCapture log;
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->showTrustDialog(h); });
  ASSERT_EQ(codes(), (std::vector<int>{10, 11}));  // the dialog awaits an answer
  IIPod* device = eventDevices()[0];

  sim->answerTrustDialog(handle, true);  // usbmuxd pairs and reports it
  settle();
  // The test does not call retryConnect: the paired message alone starts the second attempt. It
  // goes through the usual retry path, as the single log line below confirms.
  EXPECT_EQ(codes(), (std::vector<int>{10, 11, 10, 15, 0, 1}));
  for (IIPod* d : eventDevices()) EXPECT_EQ(d, device);
  EXPECT_EQ(medium->getIPodCount(), 1u);
  EXPECT_EQ(log.count("Ready to retry connecting"), 1u);

  // A paired message for a phone that is not waiting redoes nothing.
  sim->announce(handle, ADNCI_MSG_PAIRED);
  settle();
  EXPECT_EQ(codes().size(), 6u);
}

TEST_F(ArrivalTest, DontTrustKeepsThePhoneWaiting) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->showTrustDialog(h); });
  sim->answerTrustDialog(handle, false);
  IIPod* device = eventDevices()[0];
  medium->retryConnect(device);
  settle();
  // The first pair comes from the arrival and the second from the explicit retry. The refusal
  // itself therefore raised nothing and started no attempt.
  EXPECT_EQ(codes(), (std::vector<int>{10, 11, 10, 11}));
  EXPECT_EQ(sim->calls().back().operation, "AMDeviceDisconnect");
  // Copied once so that both reverse iterators belong to the same container. The search runs from
  // the end because the arrival also tried to pair, while the dialog was still open, and it is the
  // latest result that must be the refusal.
  const auto calls = sim->calls();
  const auto pair = std::find_if(calls.rbegin(), calls.rend(), [](const mobilebridge::BridgeCall& c) {
    return c.operation == "AMDevicePair";
  });
  ASSERT_NE(pair, calls.rend());
  EXPECT_EQ(pair->result, kAMDUserDeniedPairingError);
}

TEST_F(ArrivalTest, ARejectedPairRecordIsReplacedOnTheNextAttempt) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) { sim->rejectPairRecord(h); });
  ASSERT_EQ(codes(), (std::vector<int>{10, 11}));
  EXPECT_EQ(sim->count("AMDevicePair"), 0u);  // a record existed, so none was made

  medium->retryConnect(eventDevices()[0]);
  settle();
  // The first attempt ends at 11 because the existing record fails validation. The next attempt
  // pairs once to make a new record, and with that the device is added on the same object.
  EXPECT_EQ(codes(), (std::vector<int>{10, 11, 10, 15, 0, 1}));
  EXPECT_EQ(sim->count("AMDevicePair", "udid-1"), 1u);
  (void)handle;
}

TEST_F(ArrivalTest, ANetworkEntryOfAListedPhoneChangesNothing) {
  startDetect();
  am_device* usb = plug("udid-1", kDefaultDomain);
  IIPod* device = eventDevices()[0];
  listener.clear();
  // The same phone seen over Wi-Fi: its own handle, the same identifier.
  am_device* network = sim->addDevice("udid-1");
  sim->setInterfaceType(network, 2);
  sim->attach(network);
  sim->detach(network);
  // All three messages must be dropped because of the interface type. A departure under the same
  // identifier but from a handle on USB would remove the listed phone, as
  // DepartureRemovesTheFirstDeviceListedUnderTheIdentifier shows.
  sim->announce(network, ADNCI_MSG_PAIRED);
  settle();
  EXPECT_TRUE(listener.codes().empty());
  EXPECT_EQ(medium->getIPodCount(), 1u);
  EXPECT_EQ(medium->getIPodByMountPoint("udid-1"), device);
  EXPECT_FALSE(device->isClosed());
  EXPECT_EQ(device->amDevice(), usb);
}

TEST_F(ArrivalTest, TransientConnectionFailuresAreRetriedBeforeTheDeviceIsDiscarded) {
  startDetect();
  // usbmuxd refuses the first connection only.
  am_device* handle = sim->addDevice("udid-1");
  sim->setDomainXml(handle, "", "<plist><dict>" + kDefaultDomain + "</dict></plist>");
  sim->setResult(handle, "AMDeviceConnect", kAMDMuxError);
  listener.hook = [this, handle, previous = listener.hook](IPod_Event_Type e, IIPod* d) {
    previous(e, d);
    // The error is cleared while 12 is being delivered, before the next automatic attempt
    // connects. The first attempt thus gives 10 and 12, and the second runs through to 1.
    if (e == IPOD_EVENT_CONNECT_ERROR) sim->clearResult(handle, "AMDeviceConnect");
  };
  sim->attach(handle);
  settle();
  EXPECT_EQ(codes(), (std::vector<int>{10, 12, 10, 15, 0, 1}));
  const auto devices = eventDevices();
  for (IIPod* d : devices) EXPECT_EQ(d, devices[0]);
  EXPECT_EQ(medium->getIPodCount(), 1u);

  // A failure that lasts: every automatic attempt fails, then the device is
  // discarded. A failure that is not transient discards at once.
  struct Case {
    const char* identifier;
    int result;
    std::vector<int> expected;
  };
  // The timeout counts as transient and gets three attempts, each giving 10 and 12, before 9
  // discards the device. The not-connected error gets one attempt and then 9.
  for (const Case& c : {Case{"udid-2", kAMDTimeOutError, {10, 12, 10, 12, 10, 12, 9}},
                        Case{"udid-3", kAMDNotConnectedError, {10, 12, 9}}}) {
    listener.hook = nullptr;
    listener.clear();
    plug(c.identifier, kDefaultDomain, [&](am_device* h) { sim->setResult(h, "AMDeviceConnect", c.result); });
    EXPECT_EQ(codes(), c.expected) << c.identifier;
    EXPECT_EQ(medium->getIPodByMountPoint(c.identifier), nullptr) << c.identifier;
  }
}

TEST_F(ArrivalTest, UnpluggingEndsTheAutomaticRetries) {
  startDetect();
  am_device* handle = plug("udid-1", kDefaultDomain, [&](am_device* h) {
    sim->setResult(h, "AMDeviceConnect", kAMDMuxError);
    sim->clearCalls();
  });
  // The first attempt failed; its retry waits for its pause when the phone leaves.
  sim->detach(handle);
  settle();
  const auto events = codes();
  ASSERT_GE(events.size(), 2u);
  // How many attempts fit in before the departure depends on timing, so only the two ends of the
  // list are fixed: the first failure at the front and the departure's three events at the back.
  EXPECT_EQ(std::vector<int>(events.begin(), events.begin() + 2), (std::vector<int>{10, 12}));
  EXPECT_EQ(std::vector<int>(events.end() - 3, events.end()), (std::vector<int>{14, 2, 3}));
  EXPECT_EQ(medium->getIPodCount(), 0u);
  const size_t connects = sim->count("AMDeviceConnect");
  // A retry still sitting in its pause counts as device work. Waiting for it to end gives a stray
  // attempt the chance to show up in the connection count.
  EXPECT_TRUE(medium->waitForDeviceWork(std::chrono::seconds(5)));
  EXPECT_EQ(sim->count("AMDeviceConnect"), connects);  // nothing is tried after the departure
}

TEST_F(ArrivalTest, RebootGivesTheAutoBootFailureWithoutRebooting) {
  am_recovery_device* handle = sim->addRecoveryDevice(1);
  sim->setResult(handle, "AMRecoveryModeDeviceSetAutoBoot", kSomeError);
  // The handle is passed straight to the backend, so no detection has to be running and the device
  // need not be listed.
  EXPECT_EQ(medium->rebootDevice(handle), kSomeError);
  EXPECT_EQ(sim->count("AMRecoveryModeDeviceReboot"), 0u);

  sim->setResult(handle, "AMRecoveryModeDeviceSetAutoBoot", 0);
  sim->setResult(handle, "AMRecoveryModeDeviceReboot", 7);
  // The reboot's own result, here an arbitrary 7, comes back unchanged once auto-boot has been
  // set.
  EXPECT_EQ(medium->rebootDevice(handle), 7);
  sim->setResult(handle, "AMRecoveryModeDeviceReboot", 0);
  EXPECT_EQ(medium->rebootDevice(handle), 0);
  const auto calls = sim->calls();
  ASSERT_FALSE(calls.empty());
  // The calls of all three attempts are recorded, so the first entry is the auto-boot call that
  // failed. Setting auto-boot before rebooting matters because a device with it off would come
  // back in recovery mode.
  EXPECT_EQ(calls[0].operation, "AMRecoveryModeDeviceSetAutoBoot");
  EXPECT_EQ(calls[0].detail, "1");  // auto-boot is switched on
}

}  // namespace
