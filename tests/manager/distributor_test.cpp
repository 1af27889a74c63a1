// SPDX-License-Identifier: LGPL-2.1-or-later
// Listener registry: registration rules, delivery order, and changes made
// while an event is being delivered.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testsupport::RecordingListener;

namespace {

// The result is an address with no object behind it, 0x1007 for n = 7, so it may be compared but
// must not be dereferenced.
IIPod* fakeDevice(int n) { return reinterpret_cast<IIPod*>(static_cast<uintptr_t>(0x1000 + n)); }

// Appends its own name to a shared log on every event.
struct NamedListener : IPodListener {
  NamedListener(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void onEvent(IPod_Event_Type, IIPod*) override {
    log->push_back(name);
    // The hook runs inside onEvent and after the name is logged, so a listener that unregisters
    // itself here still shows up for the current event. The test for an empty hook is needed
    // because calling an empty std::function throws.
    if (hook) hook();
  }
  // Borrowed from the test and shared by its listeners, so the order of names is the order of
  // calls across all of them.
  std::vector<std::string>* log;
  std::string name;
  std::function<void()> hook;
};

}  // namespace

TEST(Distributor, DeliversEachEventOnceToEveryListenerInRegistrationOrder) {
  Distributor d;
  std::vector<std::string> log;
  NamedListener a(&log, "a"), b(&log, "b"), c(&log, "c");
  d.registerIPodListener(&a);
  d.registerIPodListener(&b);
  d.registerIPodListener(&a);  // duplicate: ignored
  d.registerIPodListener(nullptr);
  d.registerIPodListener(&c);
  d.notifyEvent(IPOD_EVENT_ARRIVING, fakeDevice(1));
  // The second registration of a neither adds a call nor moves it behind b, and the null pointer
  // is skipped.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

  log.clear();
  d.unregisterIPodListener(&b);
  NamedListener stranger(&log, "x");
  d.unregisterIPodListener(&stranger);  // never registered: no change
  d.notifyEvent(IPOD_EVENT_CONNECTED, fakeDevice(1));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
}

TEST(Distributor, PassesEventAndDeviceUnchanged) {
  Distributor d;
  RecordingListener r;
  d.registerIPodListener(&r);
  d.notifyEvent(IPOD_EVENT_PAIR_FAILED_V7, fakeDevice(7));
  d.notifyEvent(IPOD_EVENT_REMOVED, nullptr);
  EXPECT_EQ(r.events(), (std::vector<testsupport::RecordedEvent>{{IPOD_EVENT_PAIR_FAILED_V7, fakeDevice(7)},
                                                                   {IPOD_EVENT_REMOVED, nullptr}}));
}

TEST(Distributor, EmptyOrClearedRegistryCallsNothing) {
  Distributor d;
  d.notifyEvent(IPOD_EVENT_ARRIVING, nullptr);  // nothing registered: must simply return
  RecordingListener r;
  d.registerIPodListener(&r);
  d.clearListerners();
  d.notifyEvent(IPOD_EVENT_ARRIVING, nullptr);
  EXPECT_TRUE(r.events().empty());
}

TEST(Distributor, ListenerRegisteredDuringDeliveryHearsOnlyTheNextEvent) {
  Distributor d;
  std::vector<std::string> log;
  NamedListener late(&log, "late");
  NamedListener first(&log, "first");
  first.hook = [&] { d.registerIPodListener(&late); };
  d.registerIPodListener(&first);
  d.notifyEvent(IPOD_EVENT_ARRIVING, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  log.clear();
  d.notifyEvent(IPOD_EVENT_CONNECTED, nullptr);
  // The hook of first registers late again on this event. The duplicate is ignored, so late
  // appears once.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "late"}));
}

TEST(Distributor, ListenerUnregisteredDuringDeliveryIsNotCalledAnyMore) {
  Distributor d;
  std::vector<std::string> log;
  NamedListener a(&log, "a"), b(&log, "b"), c(&log, "c");
  // b is still ahead in the delivery when this runs, so its absence from the log shows that a
  // removal takes effect within the event already under way.
  a.hook = [&] { d.unregisterIPodListener(&b); };  // removes a later listener
  c.hook = [&] { d.unregisterIPodListener(&c); };  // removes itself
  d.registerIPodListener(&a);
  d.registerIPodListener(&b);
  d.registerIPodListener(&c);
  d.notifyEvent(IPOD_EVENT_ARRIVING, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  log.clear();
  d.notifyEvent(IPOD_EVENT_CONNECTED, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
}

TEST(Distributor, UnregisterWaitsForADeliveryInProgressOnAnotherThread) {
  Distributor d;
  std::atomic<bool> inside{false}, release{false}, unregistered{false};
  struct Blocking : IPodListener {
    std::atomic<bool>* inside;
    std::atomic<bool>* release;
    void onEvent(IPod_Event_Type, IIPod*) override {
      inside->store(true);
      while (!release->load()) std::this_thread::yield();
    }
  } listener;
  listener.inside = &inside;
  listener.release = &release;
  d.registerIPodListener(&listener);

  std::thread deliverer([&] { d.notifyEvent(IPOD_EVENT_ARRIVING, nullptr); });
  // The remover may start only once the listener is running. Otherwise it could unregister before
  // the delivery begins and would have nothing to wait for.
  ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
  std::thread remover([&] {
    d.unregisterIPodListener(&listener);
    unregistered.store(true);
  });
  // Gives an unregister that does not wait the time to return and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unregistered.load()) << "unregister returned while the listener was still running";
  // Must come before the joins: the remover waits for the delivery, and the delivery spins until
  // this flag is set.
  release.store(true);
  remover.join();
  deliverer.join();
  EXPECT_TRUE(unregistered.load());
}
