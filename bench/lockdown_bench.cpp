// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a device's lockdown information and applications on the simulated
// bridge: eleven domain reads and a Browse of 300 applications in three
// replies. Baseline: the same bridge calls with nothing converted, which is
// what the exchange costs before the library keeps anything.
#include "fixtures.h"
#include "ratio_reporter.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <mobilebridge/simulated_backend.h>
#include <zephlin/zephlin.h>

#include <memory>

namespace {

// Times loadIPhoneInfo against a hand-written run of the bridge traffic it causes, both on the
// same scripted phone. Each benchmark builds one SimulatedPhone before its loop, which installs
// the process-wide backend and opens the session, and takes it down on return. The domain list and
// the Browse exchange of the baseline have to match what loadIPhoneInfo requests, or the two times
// no longer cover the same work.
const bool kTarget = bench::declareTarget("load_iphone_info", 1.3);

constexpr int kApplications = 300;
// Has to divide kApplications: with 250 applications the loop would still script three full
// replies, 300 entries, and the count check after each load would fail.
constexpr int kPerReply = 100;

// The repeated wireless_lockdown entry stands for a second read, so it has to stay.
const char* const kNamedDomains[] = {
    "com.apple.disk_usage",          "com.apple.mobile.iTunes",   "com.apple.mobile.wireless_lockdown",
    "com.apple.mobile.sync_data_class", "com.apple.international", "com.apple.mobile.internal",
    "com.apple.mobile.wireless_lockdown", "com.apple.mobile.battery", "com.apple.xcode.developerdomain",
    "com.apple.mobile.software_behavior",
};

// A simulated iPhone, connected and in a session, with realistic domains.
struct SimulatedPhone {
  SimulatedPhone() {
    sim = std::make_shared<mobilebridge::SimulatedBackend>();
    mobilebridge::setBackend(sim);
    handle = sim->addDevice("00008020-001234567890002E");
    plist_t defaults = bench::makeDefaultDomain();
    sim->setDomain(handle, "", defaults);
    plist_free(defaults);
    for (auto& domain : bench::makeNamedDomains()) {
      sim->setDomain(handle, domain.first, domain.second);
      plist_free(domain.second);
    }
    // Every installation-proxy connection replays the script from its first
    // reply, so the replies are scripted once.
    for (int first = 0; first < kApplications; first += kPerReply) {
      // first runs 0, 100, 200; only 200 + 100 reaches 300, so the third reply alone says
      // "Complete".
      plist_t reply = bench::makeBrowseReply(first, kPerReply, first + kPerReply >= kApplications);
      sim->addBrowseReply(handle, reply);
      plist_free(reply);
    }
    sim->attach(handle);
    AMDeviceConnect(handle);
    AMDeviceStartSession(handle);
    record = _mobile_t{};
    record.device = handle;
  }
  // Waits while the backend is still installed; the sim member keeps it alive until this body has
  // finished.
  ~SimulatedPhone() {
    sim->waitIdle();
    mobilebridge::setBackend(nullptr);
  }
  std::shared_ptr<mobilebridge::SimulatedBackend> sim;
  am_device* handle = nullptr;
  _mobile_t record;
};

void load_iphone_info(benchmark::State& state) {
  SimulatedPhone phone;
  for (auto _ : state) {
    state.PauseTiming();
    // A new IPod per iteration starts without applications, so the count below reflects this load
    // alone.
    auto device = std::make_unique<IPod>(&phone.record, IIPod::DEVICE_TYPE_MOBILE);
    phone.sim->clearCalls();
    state.ResumeTiming();
    loadIPhoneInfo(&phone.record, device.get());
    state.PauseTiming();
    if (device->getAllAppInfos().size() != kApplications) state.SkipWithError("not every application was read");
    // Destroyed here, while the clock is stopped; left to the end of the scope, its destructor
    // would be timed.
    device.reset();
    state.ResumeTiming();
  }
}

void load_iphone_info_baseline(benchmark::State& state) {
  SimulatedPhone phone;
  for (auto _ : state) {
    state.PauseTiming();
    phone.sim->clearCalls();
    state.ResumeTiming();
    // The unnamed holder ends with the statement, so no value outlives its read.
    CFTypeHolder(AMDeviceCopyValue(phone.handle, nullptr, nullptr));
    for (const char* domain : kNamedDomains) {
      CFTypeHolder name(CStr2CFString(domain, kCFStringEncodingUTF8));
      CFTypeHolder(AMDeviceCopyValue(phone.handle, name.refValue(), nullptr));
    }
    CFTypeHolder service(CStr2CFString("com.apple.mobile.installation_proxy", kCFStringEncodingUTF8));
    uint32_t connection = 0;
    if (AMDeviceSecureStartService(phone.handle, service.refValue(), nullptr, &connection) == 0) {
      CFTypeHolder request;
      CFTypeSetter root(request.createDict());
      root.setKeyString("Command", "Browse");
      AMDServiceConnectionSendMessage(connection, request.refValue(), kCFPropertyListBinaryFormat_v1_0);
      // Two "BrowsingApplications" replies keep the loop going and "Complete" ends it, as does a
      // failed receive.
      for (;;) {
        plist_t message = nullptr;
        int format = kCFPropertyListXMLFormat_v1_0;
        if (AMDServiceConnectionReceiveMessage(connection, &message, &format) != 0) break;
        CFTypeHolder reply(message);
        if (CFTypeAccess(reply.refValue()).dictKey("Status").string() != QLatin1String("BrowsingApplications")) break;
      }
      AMDServiceConnectionInvalidate(connection);
    }
  }
}

}  // namespace

BENCHMARK(load_iphone_info)->Unit(benchmark::kMicrosecond);
BENCHMARK(load_iphone_info_baseline)->Unit(benchmark::kMicrosecond);
