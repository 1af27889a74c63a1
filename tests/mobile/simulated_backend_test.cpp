// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend's own guarantees, which the other tests rely on, and
// the bridge's value helpers.
#include "mobile_fixture.h"

#include <atomic>
#include <thread>

using mobiletest::BridgeTest;
using mobiletest::Gate;
using mobilebridge::SimulatedBackend;

namespace {

// What the callback writes on the backend's thread and the tests read on theirs. The mutex covers
// messages and threads. It does not cover during, so a test sets that hook before it subscribes,
// while no callback can be running.
struct Seen {
  std::mutex mutex;
  std::vector<std::pair<am_device*, uint32_t>> messages;
  std::vector<std::thread::id> threads;
  std::function<void()> during;  // runs inside the callback
};

// The context is the Seen that was passed to the subscribe call, so that object has to outlive the
// subscription.
void recordMessage(am_device_notification_callback_info* info, void* context) {
  auto* seen = static_cast<Seen*>(context);
  {
    // The lock is confined to this inner block so that it is released before the hook runs. A hook
    // may wait on a gate, and messages() would block for as long as it did.
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->messages.emplace_back(info->device, info->message);
    seen->threads.push_back(std::this_thread::get_id());
  }
  // Calling an empty std::function throws, and some tests leave the hook unset.
  if (seen->during) seen->during();
}

class SimulatedBackendTest : public BridgeTest {
 protected:
  // Returns a copy made under the lock, so a test can compare the list without holding the mutex.
  std::vector<std::pair<am_device*, uint32_t>> messages() {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.messages;
  }
  Seen seen;
};

// Message 1 reports an arrival and 2 a departure. The device attached before the subscription is
// still announced to the new subscriber, ahead of one attached afterwards.
TEST_F(SimulatedBackendTest, CallbacksArriveInOrderOnTheBackendThread) {
  am_device* early = sim->addDevice("early");
  sim->attach(early);
  am_device_notification* subscription = nullptr;
  ASSERT_EQ(AMDeviceNotificationSubscribe(recordMessage, 0, 0, &seen, &subscription), 0);
  am_device* late = sim->addDevice("late");
  sim->attach(late);
  sim->detach(early);
  // Callbacks are queued, so the expectations have to wait for the queue to drain. The loop over
  // seen.threads below takes no lock and relies on this as well.
  sim->waitIdle();
  EXPECT_EQ(messages(), (std::vector<std::pair<am_device*, uint32_t>>{{early, 1}, {late, 1}, {early, 2}}));
  for (const auto& id : seen.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(AMDeviceNotificationUnsubscribe(subscription), 0);
  EXPECT_NE(AMDeviceNotificationUnsubscribe(subscription), 0);  // already cancelled
}

// Two gates fix the interleaving: the callback is held inside its hook while another thread
// cancels. If the cancelling call returned early, finished would still be false when that thread
// reads it.
TEST_F(SimulatedBackendTest, UnsubscribeWaitsForTheRunningCallbackAndEndsDelivery) {
  Gate inside;
  Gate release;
  std::atomic<bool> finished{false};
  seen.during = [&] {
    inside.open();
    release.wait();
    // Set as the hook's last step, so a true value proves that the hook ran to its end and not
    // merely that it began.
    finished.store(true);
  };
  am_device_notification* subscription = nullptr;
  ASSERT_EQ(AMDeviceNotificationSubscribe(recordMessage, 0, 0, &seen, &subscription), 0);
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  // Without this wait the next message could be queued before the first callback had started, and
  // the case of a message waiting behind a running callback would not be tested.
  inside.wait();
  sim->announce(device, 3);  // queued behind the running callback

  // A plain bool is enough: the canceller thread writes it and this thread reads it after join(),
  // which orders the two accesses.
  bool finishedWhenReturned = false;
  std::thread canceller([&] {
    AMDeviceNotificationUnsubscribe(subscription);
    finishedWhenReturned = finished.load();
  });
  // Let the callback finish only once the cancellation has begun.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sim->subscriptionCount() == 0; }));
  // The subscription count has dropped to 0 while the callback is still held, so the cancellation
  // is under way. Opening the gate any earlier could let the callback finish first, and the test
  // would then pass without any waiting having been needed.
  release.open();
  canceller.join();
  EXPECT_TRUE(finishedWhenReturned);
  sim->attach(device);
  sim->waitIdle();
  EXPECT_EQ(messages().size(), 1u);  // neither the queued nor a later message came
}

// Cancelling normally waits for a running callback. Here the caller is that callback, so waiting
// would deadlock; the call has to return and still end delivery.
TEST_F(SimulatedBackendTest, UnsubscribeFromInsideTheCallbackDoesNotWaitForItself) {
  am_device_notification* subscription = nullptr;
  // Captured by reference because the handle does not exist yet. The device is attached after the
  // subscribe call has filled it in, so the hook reads the final value.
  seen.during = [&] { AMDeviceNotificationUnsubscribe(subscription); };
  ASSERT_EQ(AMDeviceNotificationSubscribe(recordMessage, 0, 0, &seen, &subscription), 0);
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  sim->announce(device, 2);
  sim->waitIdle();
  // The first message cancels the subscription, so message 2 is dropped whether it was queued
  // before or after the cancellation.
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(sim->subscriptionCount(), 0);
}

TEST_F(SimulatedBackendTest, FailCallMakesThatCallFailWithoutEffect) {
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  // Calls are numbered from 1 and addDevice and attach do not count: connect is call 1 and the
  // first session start is call 2, which gives 77. The failure applies once, so the repeated start
  // succeeds as call 3.
  sim->failCall(2, 77);
  EXPECT_EQ(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceStartSession(device), 77);
  EXPECT_EQ(AMDeviceStartSession(device), 0);
  const auto calls = sim->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].result, 77);
  EXPECT_EQ(calls[1].device, "d");

  sim->clearCalls();
  // With the log just cleared, 1 names the very next bridge call.
  sim->failCall(1, 5);
  CFTypeHolder value(AMDeviceCopyValue(device, nullptr, nullptr));
  EXPECT_EQ(value.refValue(), nullptr);  // value-giving calls give null
}

TEST_F(SimulatedBackendTest, HandlesOfDetachedAndUnknownDevicesFailSafely) {
  am_device_notification* subscription = nullptr;
  ASSERT_EQ(AMDeviceNotificationSubscribe(recordMessage, 0, 0, &seen, &subscription), 0);
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  // The connection is deliberately left open, so that the detach happens while this thread still
  // has a hold on the device.
  ASSERT_EQ(AMDeviceConnect(device), 0);
  sim->detach(device);
  sim->waitIdle();
  // The departure ended the caller's hold with the connection: connecting
  // again reaches the device, which is gone.
  EXPECT_NE(AMDeviceConnect(device), 0);
  EXPECT_NE(AMDeviceStartSession(device), 0);
  CFTypeHolder identifier(AMDeviceCopyDeviceIdentifier(device));
  EXPECT_EQ(CFTypeAccess(identifier.refValue()).string(), "d");  // the handle itself stays valid

  // A real address that is not a device handle. Each kind of call refuses it in its own way: a
  // nonzero result, a null value, or 0 for the interface type.
  auto* bogus = reinterpret_cast<am_device*>(&seen);
  EXPECT_NE(AMDeviceConnect(bogus), 0);
  EXPECT_EQ(AMDeviceCopyDeviceIdentifier(bogus), nullptr);
  EXPECT_EQ(AMDeviceGetInterfaceType(bogus), 0);
  // The call is logged even though its handle is unknown, with "?" in place of a device name.
  EXPECT_EQ(sim->calls().back().device, "?");
  EXPECT_NE(AFCDirectoryCreate(reinterpret_cast<AFCConnectionRef>(&seen), "/x"), 0);
  EXPECT_NE(AMDServiceConnectionInvalidate(12345), 0);
  // Zero stands for no connection and is accepted, whereas a nonzero number that was not handed
  // out, such as 12345, is an error.
  EXPECT_EQ(AMDServiceConnectionInvalidate(0), 0);
  EXPECT_EQ(AMDeviceNotificationUnsubscribe(subscription), 0);
}

// Connections and sessions belong to the thread that made them: another
// thread's disconnect or stop, matched or not, leaves them open, and the
// backend connects once and disconnects with the last hold.
TEST_F(SimulatedBackendTest, ConnectionsAndSessionsAreOwnedByTheirCallers) {
  am_device* device = sim->addDevice("d");
  sim->setDomainXml(device, "", "<plist><dict><key>K</key><string>v</string></dict></plist>");
  sim->attach(device);
  ASSERT_EQ(AMDeviceConnect(device), 0);
  ASSERT_EQ(AMDeviceStartSession(device), 0);

  std::thread other([&] {
    EXPECT_EQ(AMDeviceDisconnect(device), 0);   // holds nothing: a no-op
    EXPECT_EQ(AMDeviceStopSession(device), 0);  // likewise
    EXPECT_EQ(AMDeviceConnect(device), 0);      // shares the open connection
    EXPECT_EQ(AMDeviceStartSession(device), 0);
    EXPECT_EQ(AMDeviceStopSession(device), 0);
    EXPECT_EQ(AMDeviceDisconnect(device), 0);
  });
  other.join();
  // Still connected and in the session for this thread.
  CFTypeHolder value(AMDeviceCopyValue(device, nullptr, nullptr));
  EXPECT_TRUE(CFTypeAccess(value.refValue()).dictKey("K").valid());
  CFTypeHolder name(CStr2CFString("com.apple.mobile.notification_proxy", kCFStringEncodingUTF8));
  uint32_t connection = 0;
  EXPECT_EQ(AMDeviceStartService(device, name.refValue(), &connection), 0);

  EXPECT_EQ(AMDeviceDisconnect(device), 0);  // the last hold: the session ends with it
  EXPECT_EQ(AMDeviceStartService(device, name.refValue(), &connection), SimulatedBackend::kNotConnected);
  EXPECT_EQ(AMDeviceDisconnect(device), 0);  // nothing left: a no-op
  // Every call is logged in order, also those answered from the holds; the
  // start without a held connection is answered by the bridge, before the
  // backend.
  EXPECT_EQ(sim->operations("d"),
            (std::vector<std::string>{"AMDeviceConnect", "AMDeviceStartSession", "AMDeviceDisconnect",
                                      "AMDeviceStopSession", "AMDeviceConnect", "AMDeviceStartSession",
                                      "AMDeviceStopSession", "AMDeviceDisconnect", "AMDeviceCopyValue",
                                      "AMDeviceStartService", "AMDeviceDisconnect", "AMDeviceDisconnect"}));
}

// A connection alone is not enough to start a service: the same request fails with kNoSession and
// succeeds once a session is open.
TEST_F(SimulatedBackendTest, ServicesNeedASessionAndInvalidatingStopsListening) {
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  CFTypeHolder name(CStr2CFString("com.apple.mobile.notification_proxy", kCFStringEncodingUTF8));
  uint32_t connection = 0;
  ASSERT_EQ(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceStartService(device, name.refValue(), &connection), mobilebridge::SimulatedBackend::kNoSession);
  ASSERT_EQ(AMDeviceStartSession(device), 0);
  ASSERT_EQ(AMDeviceStartService(device, name.refValue(), &connection), 0);

  // Static because the listener is a lambda without captures, passed as a plain function pointer
  // with a null context, so it can reach the counter in no other way.
  static std::atomic<int> heard{0};
  // A static keeps its value if the test is repeated in the same process, so it is reset here.
  heard = 0;
  CFTypeHolder observed(CStr2CFString("n", kCFStringEncodingUTF8));
  EXPECT_EQ(AMDObserveNotification(connection, observed.refValue()), 0);
  EXPECT_EQ(AMDListenForNotifications(connection, [](const void*, void*) { ++heard; }, nullptr), 0);
  sim->deliverNotification(device, "n");
  sim->deliverNotification(device, "not observed");
  sim->waitIdle();
  // Two notifications were delivered, but the connection observes just "n", so one is heard.
  EXPECT_EQ(heard.load(), 1);
  EXPECT_EQ(AMDServiceConnectionInvalidate(connection), 0);
  sim->deliverNotification(device, "n");
  sim->waitIdle();
  EXPECT_EQ(heard.load(), 1);
  EXPECT_FALSE(sim->hasListener(device));
}

TEST_F(SimulatedBackendTest, ABrowseReplyTheGateRefusesGivesTheRealChannelsCode) {
  am_device* device = sim->addDevice("d");
  sim->attach(device);
  plist_t deep = plist_new_dict();
  plist_t at = plist_new_array();
  plist_dict_set_item(deep, "CurrentList", at);
  for (int i = 0; i < 1100; ++i) {
    plist_t inner = plist_new_array();
    plist_array_append_item(at, inner);
    at = inner;
  }
  sim->addBrowseReply(device, deep);  // a copy
  plist_free(deep);
  ASSERT_EQ(AMDeviceConnect(device), 0);
  ASSERT_EQ(AMDeviceStartSession(device), 0);
  CFTypeHolder name(CStr2CFString("com.apple.mobile.installation_proxy", kCFStringEncodingUTF8));
  uint32_t connection = 0;
  ASSERT_EQ(AMDeviceStartService(device, name.refValue(), &connection), 0);
  CFTypeHolder request;
  CFTypeSetter(request.createDict()).setKeyString("Command", "Browse");
  ASSERT_EQ(AMDServiceConnectionSendMessage(connection, request.refValue(), kCFPropertyListBinaryFormat_v1_0), 0);
  testsupport::LogCapture log;  // the gate's refusal
  plist_t message = nullptr;
  int format = 0;
  EXPECT_EQ(AMDServiceConnectionReceiveMessage(connection, &message, &format), kAMDAnswerTooDeepError);
  EXPECT_EQ(message, nullptr);
  AMDServiceConnectionInvalidate(connection);
}

// The simulated device still exists, but the bridge has nowhere to send its calls. Each returns
// its failure value, and the empty log shows that none reached the simulation.
TEST_F(SimulatedBackendTest, BridgeWithoutBackendFails) {
  mobilebridge::setBackend(nullptr);
  am_device* device = sim->addDevice("d");
  EXPECT_NE(AMDeviceConnect(device), 0);
  EXPECT_EQ(AMDeviceCopyValue(device, nullptr, nullptr), nullptr);
  EXPECT_EQ(AMDeviceIsPaired(device), 0);
  EXPECT_TRUE(sim->calls().empty());
}

TEST(ValueHelpers, HolderSetterAndAccessOnGoodAndBadValues) {
  CFTypeHolder holder;
  // The holder keeps the new dictionary, and the setter edits it in place. That is why the entries
  // are read back through the holder further down.
  CFTypeSetter root(holder.createDict());
  ASSERT_TRUE(root.valid());
  CFTypeSetter list = root.createKeyDict("Options").createKeyArray("Names");
  EXPECT_TRUE(list.appendString("a"));
  EXPECT_TRUE(list.appendString("b"));
  EXPECT_TRUE(root.setKeyString("Command", "Browse"));
  EXPECT_TRUE(root.setKeyValue("Count", plist_new_uint(2)));

  // Setters on the wrong kind of container do nothing.
  EXPECT_FALSE(list.setKeyString("k", "v"));
  EXPECT_FALSE(list.createKeyDict("k").valid());
  EXPECT_FALSE(root.appendString("x"));
  // A default setter has no container behind it and refuses in the same way as one of the wrong
  // kind.
  EXPECT_FALSE(CFTypeSetter().setKeyString("k", "v"));
  EXPECT_FALSE(CFTypeSetter().setKeyValue("k", plist_new_bool(1)));  // freed, not leaked
  EXPECT_FALSE(root.setKeyString(nullptr, "v"));

  const CFTypeAccess access(holder.refValue());
  EXPECT_EQ(access.dictKey("Command").string(), "Browse");
  const CFTypeAccess names = access.dictKey("Options").dictKey("Names");
  ASSERT_EQ(names.arraySize(), 2);
  EXPECT_EQ(names.arrayAt(1).string(), "b");
  EXPECT_FALSE(names.arrayAt(2).valid());
  EXPECT_FALSE(names.arrayAt(-1).valid());
  // The root is a dictionary, and asking a value that is not an array for its size gives -1.
  EXPECT_EQ(access.arraySize(), -1);
  // Looking up a key in an invalid access gives another invalid access, so a chain of lookups
  // needs one check at its end.
  EXPECT_FALSE(access.dictKey("Missing").dictKey("Deeper").valid());
  EXPECT_TRUE(access.dictKey("Count").string().isEmpty());  // not a string
  EXPECT_EQ(CFTypeAccess().type(), PLIST_NONE);

  std::vector<CFTypeAccess> keys;
  std::vector<CFTypeAccess> values;
  // Fills two parallel lists in insertion order: Options, Command, Count. So keys[0] is Options
  // and values[1] belongs to Command.
  ASSERT_TRUE(access.keysAndValues(keys, values));
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(keys[0].string(), "Options");
  EXPECT_EQ(values[1].string(), "Browse");
  // A value that is not a dictionary gives false and also empties the list left from the previous
  // call.
  EXPECT_FALSE(names.keysAndValues(keys, values));
  EXPECT_TRUE(keys.empty());

  // Holding a new value releases the old; taking gives ownership away.
  holder.holdValue(plist_new_string("s"));
  // The raw pointer now has no owner until the next line puts it into another holder; dropping it
  // in between would leak it.
  plist_t taken = holder.takeValue();
  EXPECT_EQ(holder.refValue(), nullptr);
  CFTypeHolder moved(taken);
  CFTypeHolder target;
  target = std::move(moved);
  EXPECT_EQ(CFTypeAccess(target.refValue()).string(), "s");
  // The source of a move is left null, so the value has one owner and is freed once.
  EXPECT_EQ(moved.refValue(), nullptr);
}

}  // namespace
