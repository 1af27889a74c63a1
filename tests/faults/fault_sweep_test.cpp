// SPDX-License-Identifier: LGPL-2.1-or-later
// Fault injection: a scenario of one mobile device (arrival through the
// manager, a sync, a rename and a settings change, then departure) runs
// once without faults to count its bridge calls, then once more for every
// call position, with that one call failing. After each run: the events form
// one of the sequences the library promises, the device sits in the lists
// those events say, every connection a function made is closed again, and
// the sanitizer builds see no crash and no leak.
#include "test_support.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>
#include <supportkit/log.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using mobilebridge::BridgeCall;
using mobilebridge::SimulatedBackend;
using Codes = std::vector<int>;

const char* const kLockFile = "/com.apple.itunes.lock_sync";

// Bridge calls that give a value instead of a result code.
bool givesValue(const std::string& operation) {
  return operation == "AMDeviceCopyValue" || operation == "AMDeviceCopyDeviceIdentifier";
}

std::string text(const Codes& codes) {
  std::ostringstream out;
  for (int c : codes) out << c << ' ';
  return out.str();
}

// What one run saw.
struct Outcome {
  size_t calls = 0;           // bridge calls after setup
  std::string failed;         // the operation that was made to fail, if any
  Codes arrival;              // events of the arrival
  Codes departure;            // events of the departure
};

// How the device is scripted before it arrives, and what a run without a
// fault must raise.
struct Scenario {
  const char* name;
  void (*script)(SimulatedBackend& sim, am_device* handle);
  Codes arrival;
};

const Scenario kScenarios[] = {
    {"paired", [](SimulatedBackend&, am_device*) {}, {10, 15, 0, 1}},
    {"pairs_on_arrival", [](SimulatedBackend& sim, am_device* h) { sim.setPaired(h, false); }, {10, 15, 0, 1}},
    {"pairing_refused",
     [](SimulatedBackend& sim, am_device* h) {
       sim.setPaired(h, false);
       sim.setResult(h, "AMDevicePair", kAMDPasswordProtectedError);
     },
     {10, 16}},
};

class FaultSweepTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    supportkit::setLogThreshold(0);
    supportkit::setLogSink([](const char*, int, const char*) {});
  }
  void TearDown() override { supportkit::setLogSink(nullptr); }

  // Runs the scenario; `failAt` 0 injects nothing.
  Outcome run(size_t failAt) {
    Outcome out;
    auto sim = std::make_shared<SimulatedBackend>();
    mobilebridge::setBackend(sim);
    am_device* handle = sim->addDevice("fault-device");
    sim->setDomainXml(handle, "",
                      "<plist><dict><key>DeviceName</key><string>Phone</string><key>ProductType</key>"
                      "<string>iPhone7,2</string><key>ProductVersion</key><string>8.1</string></dict></plist>");
    sim->setDomainXml(handle, "com.apple.mobile.tethered_sync",
                      "<plist><dict><key>Contacts</key><dict><key>DisableTethered</key><integer>1</integer>"
                      "</dict></dict></plist>");
    sim->addBrowseReplyXml(handle, "<plist><dict><key>Status</key><string>Complete</string><key>CurrentList</key>"
                                   "<array><dict><key>CFBundleIdentifier</key><string>a.b</string></dict></array>"
                                   "</dict></plist>");
    GetParam().script(*sim, handle);

    testsupport::RecordingListener listener;
    std::set<IIPod*> held;
    listener.hook = [&held](IPod_Event_Type event, IIPod* device) {
      if (event == IPOD_EVENT_DISCARDED) held.erase(device);  // the library destroys it
      else if (device) held.insert(device);
    };
    Initialize_Corvane();
    IIPodMedium* medium = GetIPodMedium();
    medium->registerIPodListener(&listener);
    sim->clearCalls();
    failure(*sim, failAt);

    // Arrival.
    const bool subscribed = medium->startIPhoneDetect();
    sim->attach(handle);
    settle(*sim, medium);
    out.arrival = codesOf(listener);
    listener.clear();
    checkArrival(out.arrival, medium, subscribed, failAt);

    IPod* device = medium->getIPodCount() ? dynamic_cast<IPod*>(medium->getIPodByIndex(0)) : nullptr;
    if (device) {
      // A sync on the file service the host stored in the record.
      _mobile_t* record = device->getMobileData();
      const size_t syncStart = sim->calls().size();
      if (record) record->afcHandle = sim->openFileService(handle);
      device->beginSync();
      device->endSync();
      const bool unlockFailed = failedWithin(*sim, syncStart, {"AFCFileRefUnlock", "AFCFileRefClose"});
      if (!unlockFailed) {
        EXPECT_FALSE(sim->isOpen(handle, kLockFile)) << "fault at " << failAt;
        EXPECT_FALSE(sim->isLockedByUs(handle, kLockFile)) << "fault at " << failAt;
      }
      // Settings: every connection made is closed again.
      const size_t settingsStart = sim->calls().size();
      device->rename(QStringLiteral("Renamed"));
      if (record) settetheredenable(record);
      expectConnectionsClosed(*sim, settingsStart, failAt);
      // A device still waiting in the connect-failed list can be retried.
      if (inConnectFailedList(out.arrival)) {
        const size_t retryStart = sim->calls().size();
        expectRetried(*sim, medium, device, listener, failAt, failAt > retryStart && failAt <= m_cleanRetryEnd);
        if (!failAt) m_cleanRetryEnd = sim->calls().size();
      }
    }

    // Departure. A departing handle without a listed device gets a new
    // object first; the device leaves the list when events 2 and 3 say so
    // (its identifier matched its key).
    listener.clear();
    const unsigned before = medium->getIPodCount();
    sim->detach(handle);
    settle(*sim, medium);
    out.departure = codesOf(listener);
    checkDeparture(out.departure, subscribed, failAt);
    const bool created = before == 0 && !out.departure.empty();
    const bool removed = std::count(out.departure.begin(), out.departure.end(), 3) == 1;
    EXPECT_EQ(medium->getIPodCount(), before + (created ? 1u : 0u) - (removed ? 1u : 0u))
        << "fault at " << failAt << ": " << text(out.departure);

    const std::vector<BridgeCall> calls = sim->calls();
    out.calls = calls.size();
    if (failAt && failAt <= calls.size()) out.failed = calls[failAt - 1].operation;
    if (!failAt) {
      m_cleanCalls.clear();
      for (const BridgeCall& c : calls) m_cleanCalls.push_back(c.operation);
    }
    Uninitialize_Corvane();
    // Nothing reaches the devices any more: the host deletes what it holds.
    Initialize_Corvane();
    for (IIPod* d : held) {
      IIPod* doomed = d;
      GetIPodMedium()->deleteIPod(&doomed);
    }
    Uninitialize_Corvane();
    sim->waitIdle();
    mobilebridge::setBackend(nullptr);
    return out;
  }

  // Waits until the backend delivered every callback and the manager did
  // the work they gave it.
  static void settle(SimulatedBackend& sim, IIPodMedium* medium) {
    sim.waitIdle();
    auto* manager = dynamic_cast<IPodMedium*>(medium);
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->waitForDeviceWork(std::chrono::seconds(20)));
    sim.waitIdle();
  }

  static Codes codesOf(const testsupport::RecordingListener& listener) {
    Codes out;
    for (IPod_Event_Type e : listener.codes()) out.push_back(static_cast<int>(e));
    return out;
  }

  // Failures take the form the call's caller sees on a real device: a
  // non-zero result, or no value. The clean run tells which operation sits
  // at each position.
  void failure(SimulatedBackend& sim, size_t failAt) {
    if (!failAt) return;
    const std::string op = failAt <= m_cleanCalls.size() ? m_cleanCalls[failAt - 1] : std::string();
    sim.failCall(failAt, givesValue(op) ? 0 : SimulatedBackend::kNotConnected);
  }

  static bool failedWithin(SimulatedBackend& sim, size_t from, std::initializer_list<const char*> operations) {
    const std::vector<BridgeCall> calls = sim.calls();
    for (size_t i = from; i < calls.size(); ++i)
      for (const char* op : operations)
        if (calls[i].operation == op && calls[i].result != 0) return true;
    return false;
  }

  // The complete sequences an arrival can raise (none when the subscription
  // failed or the device does not count as attached by USB).
  static bool isArrivalSequence(const Codes& c) {
    static const std::vector<Codes> allowed = {{},           {10, 15, 0, 1}, {10, 15, 0, 8}, {10, 12, 9},
                                               {10, 12},     {10, 11},       {10, 13},       {10, 16}};
    return std::find(allowed.begin(), allowed.end(), c) != allowed.end();
  }
  static bool inConnectFailedList(const Codes& c) {
    return c == Codes{10, 15, 0, 8} || c == Codes{10, 12} || c == Codes{10, 11} || c == Codes{10, 13} ||
           c == Codes{10, 16};
  }

  static void checkArrival(const Codes& c, IIPodMedium* medium, bool subscribed, size_t failAt) {
    EXPECT_TRUE(isArrivalSequence(c)) << "fault at " << failAt << ": " << text(c);
    // A failed start may still leave the device subscription in place (only
    // the recovery registration failed), so events may come all the same.
    (void)subscribed;
    // Discarded: gone from the list; any other arrival leaves it listed.
    const unsigned expected = c.empty() || c == Codes{10, 12, 9} ? 0u : 1u;
    EXPECT_EQ(medium->getIPodCount(), expected) << "fault at " << failAt << ": " << text(c);
  }

  static void checkDeparture(const Codes& c, bool subscribed, size_t failAt) {
    static const std::vector<Codes> allowed = {{}, {14}, {14, 2, 3}};
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), c) != allowed.end())
        << "fault at " << failAt << ": " << text(c);
    (void)subscribed;
  }

  // Every successful AMDeviceConnect since `from` is matched by an
  // AMDeviceDisconnect.
  static void expectConnectionsClosed(SimulatedBackend& sim, size_t from, size_t failAt) {
    int open = 0;
    const std::vector<BridgeCall> calls = sim.calls();
    for (size_t i = from; i < calls.size(); ++i) {
      if (calls[i].operation == "AMDeviceConnect" && calls[i].result == 0) ++open;
      if (calls[i].operation == "AMDeviceDisconnect") open = std::max(0, open - 1);
    }
    EXPECT_EQ(open, 0) << "fault at " << failAt;
  }

  static void expectRetried(SimulatedBackend& sim, IIPodMedium* medium, IIPod* device,
                            testsupport::RecordingListener& listener, size_t failAt, bool faultInRetry) {
    listener.clear();
    medium->retryConnect(device);
    if (faultInRetry) {
      // The fault falls into the retry itself. When it hits the retry's
      // first question, whether the device is on USB, the retry ends there
      // without an event.
      ASSERT_TRUE(testsupport::waitUntil([&] { return sim.calls().size() >= failAt; })) << "fault at " << failAt;
      if (sim.calls()[failAt - 1].operation == "AMDeviceGetInterfaceType") {
        EXPECT_TRUE(codesOf(listener).empty()) << "fault at " << failAt;
        return;
      }
    }
    // The retry runs the arrival again to its end.
    EXPECT_TRUE(testsupport::waitUntil([&] {
      const Codes c = codesOf(listener);
      return !c.empty() && (c.back() == 1 || c.back() == 8 || c.back() == 9 || c.back() == 11 ||
                            c.back() == 13 || c.back() == 16 || c == Codes{10, 12});
    })) << "fault at " << failAt;
    settle(sim, medium);
    EXPECT_TRUE(isArrivalSequence(codesOf(listener))) << "fault at " << failAt << ": " << text(codesOf(listener));
  }

  std::vector<std::string> m_cleanCalls;
  size_t m_cleanRetryEnd = 0;  // the clean run's last call of its retry
};

TEST_P(FaultSweepTest, EveryBridgeCallFailingInTurnLeavesAConsistentLibrary) {
  // The clean run: the full arrival, sync, settings change and departure.
  const Outcome clean = run(0);
  EXPECT_EQ(clean.arrival, GetParam().arrival);
  EXPECT_EQ(clean.departure, (Codes{14, 2, 3}));
  ASSERT_GT(clean.calls, 20u);

  ASSERT_EQ(m_cleanCalls.size(), clean.calls);

  std::set<std::string> failedOperations;
  for (size_t k = 1; k <= clean.calls; ++k) {
    const Outcome faulty = run(k);
    failedOperations.insert(faulty.failed);
    if (HasFailure()) {
      ADD_FAILURE() << "first failing position " << k << " (" << faulty.failed << ")";
      break;
    }
  }
  std::printf("faults (%s): %zu injected, one per bridge call of the scenario, over %zu distinct operations\n",
              GetParam().name, clean.calls, failedOperations.size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweepTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
