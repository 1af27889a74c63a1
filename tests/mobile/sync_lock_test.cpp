// SPDX-License-Identifier: LGPL-2.1-or-later
// The sync lock and the registration of the device callbacks, on the
// simulated backend.
#include "mobile_fixture.h"

using mobiletest::BridgeTest;
using mobiletest::ManagerTest;

namespace {

const char* const kLockFile = "/com.apple.itunes.lock_sync";
// Declared in the order in which a sync posts them: the first three come from beginSync, the last
// from endSync.
const std::string kWillStart = "com.apple.itunes-mobdev.syncWillStart";
const std::string kLockRequest = "com.apple.itunes-mobdev.syncLockRequest";
const std::string kDidStart = "com.apple.itunes-mobdev.syncDidStart";
const std::string kDidFinish = "com.apple.itunes-mobdev.syncDidFinish";

// A record as the manager leaves it after an arrival, with the file-service
// connection a host stores in it.
class SyncLockTest : public BridgeTest {
 protected:
  // The base fixture runs first because it provides the simulation. The notification connection
  // has to be started inside a session, but it stays usable after the session and the connection
  // to the device are closed, and beginSync posts through it in that state.
  void SetUp() override {
    BridgeTest::SetUp();
    handle = sessionDevice("udid-1");
    CFTypeHolder service(CStr2CFString("com.apple.mobile.notification_proxy", kCFStringEncodingUTF8));
    uint32_t connection = 0;
    ASSERT_EQ(AMDeviceStartService(handle, service.refValue(), &connection), 0);
    record.notifyConnection = connection;
    AMDeviceStopSession(handle);
    AMDeviceDisconnect(handle);
    record.device = handle;
    record.afcHandle = sim->openFileService(handle);
    // Drops the calls made during setup, so that call numbers given to failCall start at the first
    // call of beginSync.
    sim->clearCalls();
  }
  void TearDown() override {
    // Done before the base fixture is torn down, while the backend is still there to take the
    // call.
    AMDServiceConnectionInvalidate(record.notifyConnection.load());
    BridgeTest::TearDown();
  }

  am_device* handle = nullptr;
  _mobile_t record{};
};

TEST_F(SyncLockTest, BeginAndEndAnnounceAndHoldTheLock) {
  EXPECT_EQ(beginSync(&record), 1);
  EXPECT_EQ(sim->posts(handle), (std::vector<std::string>{kWillStart, kLockRequest, kDidStart}));
  EXPECT_TRUE(sim->isLockedByUs(handle, kLockFile));
  EXPECT_NE(record.lockFileRef, 0u);
  // These five calls are the numbering the failure tests use: 1 post, 2 open, 3 post, 4 lock, 5
  // post. A change in their order has to be carried over to those tests.
  EXPECT_EQ(sim->operations(), (std::vector<std::string>{"AMDPostNotification", "AFCFileRefOpen",
                                                         "AMDPostNotification", "AFCFileRefLock",
                                                         "AMDPostNotification"}));

  // The finishing message is posted, the file is unlocked and closed, and the reference goes back
  // to zero. That zero is how a second end knows there is nothing to do.
  EXPECT_EQ(endSync(&record), 1);
  EXPECT_EQ(sim->posts(handle), (std::vector<std::string>{kWillStart, kLockRequest, kDidStart, kDidFinish}));
  EXPECT_FALSE(sim->isLockedByUs(handle, kLockFile));
  EXPECT_FALSE(sim->isOpen(handle, kLockFile));
  EXPECT_EQ(record.lockFileRef, 0u);

  // A second end finds no lock file and does nothing.
  sim->clearCalls();
  EXPECT_EQ(endSync(&record), 0);
  EXPECT_TRUE(sim->calls().empty());
}

// After fifteen refusals beginSync gives up and returns 0, without announcing a start. It leaves
// the lock file open and its reference in the record, so the caller still has to call endSync,
// which closes the file and posts the finishing message although the lock was never obtained.
TEST_F(SyncLockTest, LockHeldByAnotherClientIsTriedFifteenTimes) {
  sim->setLockedByOtherClient(handle, kLockFile, true);
  EXPECT_EQ(beginSync(&record), 0);
  EXPECT_EQ(sim->count("AFCFileRefLock"), 15u);
  EXPECT_EQ(sim->posts(handle), (std::vector<std::string>{kWillStart, kLockRequest}));
  EXPECT_TRUE(sim->isOpen(handle, kLockFile));
  EXPECT_NE(record.lockFileRef, 0u);

  EXPECT_EQ(endSync(&record), 1);
  EXPECT_FALSE(sim->isOpen(handle, kLockFile));
  EXPECT_EQ(sim->posts(handle).back(), kDidFinish);
}

TEST_F(SyncLockTest, LockObtainedOnALaterAttempt) {
  // The other client lets go after the third attempt.
  sim->failCall(4, mobilebridge::SimulatedBackend::kBusy);
  sim->failCall(5, mobilebridge::SimulatedBackend::kBusy);
  sim->failCall(6, mobilebridge::SimulatedBackend::kBusy);
  EXPECT_EQ(beginSync(&record), 1);
  EXPECT_EQ(sim->count("AFCFileRefLock"), 4u);
  EXPECT_TRUE(sim->isLockedByUs(handle, kLockFile));
  EXPECT_EQ(endSync(&record), 1);
}

// There is no case for call 4, because a refused lock is retried and does not end the sync. In the
// last case the lock is already held when the final post fails, so a 0 from beginSync does not
// mean that nothing needs releasing.
TEST_F(SyncLockTest, FailuresStopAtTheirStep) {
  struct Case {
    const char* name;
    size_t failingCall;  // 1: first post, 2: open, 3: lock request post, 5: start post
    int expected;
    std::vector<std::string> posts;
    bool fileOpen;
    bool locked;
  };
  const std::vector<Case> cases = {
      {"will-start post", 1, 0, {}, false, false},
      {"lock file open", 2, 0, {kWillStart}, false, false},
      {"lock request post", 3, 0, {kWillStart}, true, false},
      {"did-start post", 5, 0, {kWillStart, kLockRequest}, true, true},
  };
  for (const Case& c : cases) {
    record.lockFileRef = 0;
    // Clearing the call log does not clear the posts, which pile up over the cases. When the
    // fourth case starts there are already three: one from the second case, and one plus a
    // finishing message from the third. Skipping that many leaves just the new ones.
    const size_t postsBefore = sim->posts(handle).size();
    sim->clearCalls();
    sim->failCall(c.failingCall, 1);
    EXPECT_EQ(beginSync(&record), c.expected) << c.name;
    const auto posts = sim->posts(handle);
    EXPECT_EQ(std::vector<std::string>(posts.begin() + static_cast<long>(postsBefore), posts.end()), c.posts)
        << c.name;
    EXPECT_EQ(sim->isOpen(handle, kLockFile), c.fileOpen) << c.name;
    EXPECT_EQ(sim->isLockedByUs(handle, kLockFile), c.locked) << c.name;
    // The reference is nonzero exactly when the file was left open, and endSync goes by it below.
    EXPECT_EQ(record.lockFileRef != 0, c.fileOpen) << c.name;
    // endSync closes whatever was left open.
    EXPECT_EQ(endSync(&record), c.fileOpen ? 1 : 0) << c.name;
    EXPECT_FALSE(sim->isOpen(handle, kLockFile)) << c.name;
  }
}

TEST_F(SyncLockTest, RecordsWithoutWhatTheyNeedAreRefused) {
  EXPECT_EQ(beginSync(nullptr), 0);
  EXPECT_EQ(endSync(nullptr), 0);
  _mobile_t noNotify = record;
  noNotify.notifyConnection = 0;
  noNotify.lockFileRef = 1;
  EXPECT_EQ(endSync(&noNotify), 0);
  EXPECT_EQ(noNotify.lockFileRef, 1u);  // untouched
  EXPECT_TRUE(sim->calls().empty());

  // Without a notification connection the first post fails (the bridge
  // refuses connection 0 before the backend) and nothing else is tried.
  EXPECT_EQ(beginSync(&noNotify), 0);
  EXPECT_TRUE(sim->calls().empty());
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SyncThroughDeviceTest : public ManagerTest {};

TEST_F(SyncThroughDeviceTest, DeviceObjectTakesAndReleasesTheLock) {
  startDetect();
  am_device* handle = plug("udid-1");
  // Has to hold before going on, since the next line takes the first event's device without
  // checking that there is one.
  ASSERT_EQ(codes(), (std::vector<int>{10, 15, 0, 1}));
  IIPod* device = eventDevices()[0];
  auto* ipod = dynamic_cast<IPod*>(device);
  ASSERT_NE(ipod, nullptr);
  EXPECT_FALSE(device->beginSync());  // no file-service connection yet: the open fails
  // The host's part, done by hand: the device object does not open a file-service connection
  // itself. The earlier failed attempt does not stand in the way of the next one.
  ipod->getMobileData()->afcHandle = sim->openFileService(handle);
  EXPECT_EQ(device->afcConnection(), ipod->getMobileData()->afcHandle);
  EXPECT_TRUE(device->beginSync());
  EXPECT_TRUE(sim->isLockedByUs(handle, kLockFile));
  EXPECT_TRUE(device->endSync());
  EXPECT_FALSE(device->endSync());
  EXPECT_EQ(sim->posts(handle).back(), kDidFinish);

  IPod disk(QString("/media/ipod"), IIPod::DEVICE_TYPE_DISK);
  // A device mounted as a disk refuses both calls.
  EXPECT_FALSE(disk.beginSync());
  EXPECT_FALSE(disk.endSync());
}

class SubscribeTest : public BridgeTest {
 protected:
  // The callbacks are empty because these tests look at how registration turns out, not at what is
  // delivered.
  static void onDevice(am_device_notification_callback_info*, void*) {}
  static void onRecovery(am_recovery_device*, void*) {}
  int subscribe(void* context) {
    return mobileDeviceNotificationSubscribe(onDevice, onRecovery, onRecovery, onRecovery, onRecovery, context);
  }
  int context = 0;
};

TEST_F(SubscribeTest, NullContextRegistersNothing) {
  // Returns 1, the same as a successful registration, although the backend was not called. The
  // result alone does not tell a caller that callbacks will arrive.
  EXPECT_EQ(subscribe(nullptr), 1);
  EXPECT_TRUE(sim->calls().empty());
}

TEST_F(SubscribeTest, BothRegistrationsSucceed) {
  EXPECT_EQ(subscribe(&context), 1);
  EXPECT_EQ(sim->subscriptionCount(), 1);
  EXPECT_EQ(sim->restoreRegistrationCount(), 1);
}

TEST_F(SubscribeTest, DeviceRegistrationFailureIsLoggedAndTheOtherStillMade) {
  testsupport::LogCapture log;
  // The code does not fit a positive int, so it is passed as a negative one. The log shows it
  // unsigned: 0xE8000065 is 3892314213.
  sim->setResult("AMDeviceNotificationSubscribe", static_cast<int>(0xE8000065));
  EXPECT_EQ(subscribe(&context), -1);
  EXPECT_TRUE(log.contains("ZEPH", 2, "device notification result:3892314213"));
  EXPECT_EQ(sim->subscriptionCount(), 0);
  EXPECT_EQ(sim->restoreRegistrationCount(), 1);
}

TEST_F(SubscribeTest, RecoveryRegistrationFailureKeepsTheDeviceCallback) {
  testsupport::LogCapture log;
  sim->setResult("AMRestoreRegisterForDeviceNotifications", 5);
  // The result is -1 although the device subscription stays active, so a failure here does not
  // mean that nothing was registered.
  EXPECT_EQ(subscribe(&context), -1);
  EXPECT_TRUE(log.contains("ZEPH", 2, "device notification for dfu result:5"));
  EXPECT_EQ(sim->subscriptionCount(), 1);
  EXPECT_EQ(sim->restoreRegistrationCount(), 0);
}

}  // namespace
