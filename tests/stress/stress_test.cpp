// SPDX-License-Identifier: LGPL-2.1-or-later
// A host under load. Several threads at once make simulated mobile devices
// arrive, leave and be retried, raise recovery and DFU devices, query every
// getter of every listed device, register and unregister listeners (also
// from inside onEvent), while the volume scanner runs over a source whose
// volumes come and go. Then the host shuts the library down with callbacks
// still queued and retries running, starts it again, and repeats.
//
// The host keeps the library's contract:
// - It uses a device only while it holds it: from the first event for it
//   until it deletes it, never after IPOD_EVENT_DISCARDED (whose handler
//   waits for the host's own queries of the device to finish).
// - It deletes devices with deleteIPod, never inside onEvent: while the
//   library runs, a reaper thread deletes the devices that have left
//   (IPOD_EVENT_REMOVED, or a recovery or DFU device's disconnection); the
//   rest once detection has stopped, at the end of each cycle.
// Every device the host heard of and the library did not discard is deleted
// by the host, which counts them; the sanitizer builds report any object
// left behind, any race and any use of freed memory.
#include "test_support.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>
#include <supportkit/log.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCycles = 6;
constexpr auto kChurnPerCycle = std::chrono::milliseconds(1200);
constexpr int kMobileDevices = 8;
constexpr int kRecoveryDevices = 4;
constexpr int kVolumes = 6;
constexpr int kChurnListeners = 6;

struct Counters {
  std::atomic<uint64_t> operations{0};
  std::atomic<uint64_t> events{0};
  std::atomic<uint64_t> queries{0};
  std::atomic<uint64_t> deleted{0};
  std::atomic<uint64_t> reaped{0};     // deleted while the library ran
  std::atomic<uint64_t> discarded{0};  // destroyed by the library
  std::atomic<uint64_t> tracked{0};    // device objects the host heard of
  std::atomic<uint64_t> byEvent[17] = {};
};

// What the host knows of one device object.
struct Held {
  std::shared_mutex use;  // shared while the host queries it
  std::mutex sync;        // the host syncs a device from one thread at a time
  bool alive = true;      // false once discarded, or deleted by the host
  bool listedByHost = false;
  std::atomic<bool> left{false};  // the device left: the host may delete it
};

// The host's record of every device it holds.
class Registry {
 public:
  std::shared_ptr<Held> find(IIPod* device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : it->second;
  }
  // The device's record, made on its first event (`isNew` then true).
  std::shared_ptr<Held> seen(IIPod* device, bool& isNew) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& held = m_devices[device];
    isNew = !held;
    if (!held) held = std::make_shared<Held>();
    return held;
  }
  void forget(IIPod* device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.erase(device);
  }
  std::vector<IIPod*> all() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<IIPod*> out;
    for (const auto& d : m_devices) out.push_back(d.first);
    return out;
  }
  std::vector<std::pair<IIPod*, std::shared_ptr<Held>>> snapshot() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_devices.begin(), m_devices.end()};
  }

 private:
  std::mutex m_mutex;
  std::map<IIPod*, std::shared_ptr<Held>> m_devices;
};

// The host's main listener: tracks every device, lists disk-mode devices as
// they connect, and lets go of discarded ones.
class TrackingListener : public IPodListener {
 public:
  TrackingListener(Registry& registry, Counters& counters) : m_registry(registry), m_counters(counters) {}
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    ++m_counters.events;
    if (event >= 0 && event < 17) ++m_counters.byEvent[event];
    if (!device) return;
    if (event == IPOD_EVENT_DISCARDED) {
      if (std::shared_ptr<Held> held = m_registry.find(device)) {
        std::unique_lock<std::shared_mutex> lock(held->use);  // waits for the host's queries
        held->alive = false;
      }
      m_registry.forget(device);
      ++m_counters.discarded;
      return;
    }
    bool isNew = false;
    std::shared_ptr<Held> held = m_registry.seen(device, isNew);
    if (isNew) ++m_counters.tracked;
    if (event == IPOD_EVENT_REMOVED || event == IPOD_EVENT_DFU_DISCONNECTED ||
        event == IPOD_EVENT_RECOVERY_DISCONNECTED)
      held->left = true;
    if (event == IPOD_EVENT_CONNECTED || event == IPOD_EVENT_OPEN_FAILED) {
      // Disk-mode devices are listed by the host; mobile ones by the manager.
      IIPodMedium* medium = GetIPodMedium();
      std::shared_lock<std::shared_mutex> lock(held->use);
      if (medium && held->alive && !held->listedByHost && device->getDeviceType() == IIPod::DEVICE_TYPE_DISK) {
        held->listedByHost = true;
        static_cast<IPodMedium*>(medium)->addIpodToList(device);
      }
    }
  }

 private:
  Registry& m_registry;
  Counters& m_counters;
};

// Listeners that register and unregister one another, themselves included,
// from inside onEvent. They live for the whole cycle.
class ChurnListener : public IPodListener {
 public:
  ChurnListener(std::vector<std::unique_ptr<ChurnListener>>* all, int index, Counters& counters)
      : m_all(all), m_index(index), m_counters(counters) {}
  void onEvent(IPod_Event_Type event, IIPod*) override {
    ++m_calls;
    IIPodMedium* medium = GetIPodMedium();
    if (!medium) return;
    ChurnListener* other = (*m_all)[(m_index + static_cast<int>(event) + 1) % m_all->size()].get();
    switch ((m_calls.load() + m_index) % 4) {
      case 0: medium->registerIPodListener(other); break;
      case 1: medium->unregisterIPodListener(other); break;
      case 2: medium->unregisterIPodListener(this); break;
      default: medium->registerIPodListener(this); break;
    }
    ++m_counters.operations;
  }

 private:
  std::vector<std::unique_ptr<ChurnListener>>* m_all;
  int m_index;
  Counters& m_counters;
  std::atomic<uint64_t> m_calls{0};
};

// A small asset-metrics message (binary property list) to feed devices.
std::string assetMessage() {
  plist_t root = plist_new_dict();
  plist_t params = plist_new_dict();
  plist_dict_set_item(params, "_PhysicalSize", plist_new_uint(1 << 20));
  plist_dict_set_item(params, "_FreeSize", plist_new_uint(1 << 19));
  plist_t app = plist_new_dict();
  plist_dict_set_item(app, "_PhysicalSize", plist_new_uint(4096));
  plist_dict_set_item(params, "Application", app);
  plist_dict_set_item(root, "Params", params);
  std::string out = testsupport::binaryPlist(root);
  plist_free(root);
  return out;
}

// Asks a held device everything.
void queryEverything(IIPod* d, Held& held, const std::string& metrics, std::mt19937& rng) {
  QString texts[] = {d->getName(),         d->getGenerationName(), d->getSerialNum(),       d->getModelNum(),
                     d->getFileSystem(),   d->getSoftwareVersion(), d->getFirewireid(),     d->getProductType(),
                     d->getMountPoint(),   d->getBaseUDID(),       d->getFamilyID(),        d->getInfo4Feedback(),
                     d->getDeviceColor(),  d->getCacheDir()};
  volatile uint64_t sink = d->getECID();
  for (const QString& t : texts) sink = sink + static_cast<uint64_t>(t.size());
  sink = sink + static_cast<uint64_t>(d->getChecksumType() + d->getGeneration());
  for (const _ArtworkFormat* f : d->getSupportCovrArtworkFmts()) sink = sink + static_cast<uint64_t>(f->formatId);
  for (const _ArtworkFormat* f : d->getSupportPhotoArtworkFmts()) sink = sink + static_cast<uint64_t>(f->width);
  const double kb = d->getUsedAppSpaceKB() + d->getUsedDataSpaceKB() + d->getUsedUserDataSpaceKB() +
                    d->getUsedLogsSpaceKB() + d->getUsedAudioSpaceKB() + d->getUsedVideoSpaceKB() +
                    d->getUsedPhotoSpaceKB() + d->getUsedBookSpaceKB() + d->getUsedTotalSpaceKB() +
                    d->getUsedFreeSpaceKB();
  sink = sink + static_cast<uint64_t>(kb);
  const bool flags[] = {d->isSupportPhoto(),       d->isSupportMediaType(IIPod::DeviceMediaType(rng() % 13)),
                        d->isSupportSMS(),         d->isSupportConcent(),
                        d->isATHDeivce(),          d->isIPhoneFamily(),
                        d->isSupportWiffSyncing(), d->isSupportAirTraffic(),
                        d->isSupportCDB(),         d->isClosed()};
  for (bool f : flags) sink = sink + f;
  sink = sink + static_cast<uint64_t>(d->getDeviceType()) + reinterpret_cast<uintptr_t>(d->afcConnection()) +
         reinterpret_cast<uintptr_t>(d->amDevice()) + reinterpret_cast<uintptr_t>(d->recDevice());
  sink = sink + static_cast<uint64_t>(d->getAllDeviceInfos().size() + d->getAllAppInfos().size());
  switch (rng() % 8) {
    case 0: d->setAssetMetrics(reinterpret_cast<const unsigned char*>(metrics.data()), static_cast<int>(metrics.size())); break;
    case 1: d->setCacheDir(QStringLiteral("/tmp/cache")); break;
    case 2: {
      bool encrypted = false;
      d->checkBackupEncrypted(encrypted);
      break;
    }
    case 3: {
      std::lock_guard<std::mutex> lock(held.sync);
      d->beginSync();
      d->endSync();
      break;
    }
    case 4: d->rename(QStringLiteral("Renamed")); break;
    default: break;
  }
}

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    supportkit::setLogThreshold(0);
    supportkit::setLogSink([](const char*, int, const char*) {});
    for (int i = 0; i < kVolumes; ++i) {
      const QString path = volumes.path() + "/vol" + QString::number(i);
      QDir().mkpath(path);
      if (i % 3 != 2) QDir().mkpath(path + "/iPod_Control");  // every third is no iPod
      volumePaths << path;
    }
  }
  void TearDown() override { supportkit::setLogSink(nullptr); }

  // Scripts the mobile devices of a cycle: most pair, some cannot, some fail
  // to connect (and are discarded), some fail validation.
  void scriptDevices(mobilebridge::SimulatedBackend& sim, std::vector<am_device*>& handles, int cycle) {
    for (int i = 0; i < kMobileDevices; ++i) {
      am_device* h = sim.addDevice("stress-" + std::to_string(cycle) + "-" + std::to_string(i));
      sim.setDomainXml(h, "",
                       "<plist><dict><key>DeviceName</key><string>Phone " + std::to_string(i) +
                           "</string><key>ProductType</key><string>iPhone7,2</string><key>ProductVersion</key>"
                           "<string>" + std::to_string(5 + i % 4) + ".0</string><key>ModelNumber</key><string>MD297"
                           "</string><key>UniqueDeviceID</key><string>00-" + std::to_string(i) +
                           "</string><key>AlbumArt</key><array><dict><key>FormatId</key><integer>3001</integer>"
                           "<key>PixelFormat</key><string>4C353535</string></dict></array></dict></plist>");
      sim.addBrowseReplyXml(h, "<plist><dict><key>Status</key><string>Complete</string><key>CurrentList</key><array>"
                               "<dict><key>CFBundleIdentifier</key><string>com.example.a</string></dict></array>"
                               "</dict></plist>");
      switch (i % 4) {
        case 1: sim.setPaired(h, false); sim.setResult(h, "AMDevicePair", kAMDPasswordProtectedError); break;
        case 2: sim.setResult(h, "AMDeviceConnect", static_cast<int>(0xE8000084)); break;
        case 3: if (i == 3) sim.setResult(h, "AMDeviceValidatePairing", 5); break;
        default: break;
      }
      handles.push_back(h);
    }
  }

  testsupport::TempDir volumes;
  QStringList volumePaths;
};

TEST_F(StressTest, ArrivalsDeparturesQueriesAndShutdownsRaceWithoutFaults) {
  Counters counters;
  const std::string metrics = assetMessage();
  testsupport::ScopedVolumeSource volumeSource;

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    auto sim = std::make_shared<mobilebridge::SimulatedBackend>();
    mobilebridge::setBackend(sim);
    std::vector<am_device*> handles;
    scriptDevices(*sim, handles, cycle);
    std::vector<am_recovery_device*> recoveries;

    Registry registry;
    TrackingListener tracker(registry, counters);
    std::vector<std::unique_ptr<ChurnListener>> churners;
    for (int i = 0; i < kChurnListeners; ++i)
      churners.push_back(std::make_unique<ChurnListener>(&churners, i, counters));

    Initialize_Corvane();
    IIPodMedium* medium = GetIPodMedium();
    ASSERT_NE(medium, nullptr);
    medium->registerIPodListener(&tracker);
    for (auto& c : churners) medium->registerIPodListener(c.get());
    ASSERT_TRUE(medium->startIPodDetect());
    ASSERT_TRUE(medium->startIPhoneDetect());

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto until = Clock::now() + kChurnPerCycle;
    auto loop = [&](unsigned seed, std::function<void(std::mt19937&)> step) {
      threads.emplace_back([&, seed, step] {
        std::mt19937 rng(seed);
        while (!stop.load() && Clock::now() < until) {
          step(rng);
          ++counters.operations;
        }
      });
    };

    // Mobile devices plugged, unplugged and announced again.
    for (unsigned t = 0; t < 2; ++t)
      loop(100 + t + 10 * cycle, [&](std::mt19937& rng) {
        am_device* h = handles[rng() % handles.size()];
        switch (rng() % 3) {
          case 0: sim->attach(h); break;
          case 1: sim->detach(h); break;
          default: sim->announce(h, 1 + rng() % 2); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
      });
    // Recovery and DFU devices.
    loop(200 + cycle, [&](std::mt19937& rng) {
      if (recoveries.size() < static_cast<size_t>(kRecoveryDevices)) {
        recoveries.push_back(rng() % 2 ? sim->addRecoveryDevice(1000 + recoveries.size())
                                       : sim->addDfuDevice(2000 + recoveries.size()));
      } else {
        am_recovery_device* r = recoveries[rng() % recoveries.size()];
        if (rng() % 2) sim->removeRecoveryDevice(r);
        else sim->announceRecovery(r, rng() % 2);
        if (rng() % 4 == 0) medium->rebootDevice(r);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300 + rng() % 700));
    });
    // The scanner's volumes come and go.
    loop(300 + cycle, [&](std::mt19937& rng) {
      QStringList mounted;
      for (const QString& p : volumePaths)
        if (rng() % 2) mounted << p;
      volumeSource.source().set(mounted);
      std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 2000));
    });
    // Retries of held mobile devices.
    loop(400 + cycle, [&](std::mt19937& rng) {
      for (const auto& d : registry.snapshot()) {
        if (rng() % 3) continue;
        std::shared_lock<std::shared_mutex> lock(d.second->use);
        if (d.second->alive) medium->retryConnect(d.first);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 1500));
    });
    // Listener churn from outside onEvent.
    loop(500 + cycle, [&](std::mt19937& rng) {
      ChurnListener* c = churners[rng() % churners.size()].get();
      if (rng() % 2) medium->registerIPodListener(c);
      else medium->unregisterIPodListener(c);
      std::this_thread::sleep_for(std::chrono::microseconds(100 + rng() % 400));
    });
    // The host deletes devices that have left.
    loop(700 + cycle, [&](std::mt19937&) {
      for (const auto& d : registry.snapshot()) {
        if (!d.second->left.load()) continue;
        {
          std::unique_lock<std::shared_mutex> lock(d.second->use);  // waits for the host's queries
          if (!d.second->alive) continue;
          d.second->alive = false;
        }
        registry.forget(d.first);
        IIPod* doomed = d.first;
        medium->deleteIPod(&doomed);
        ++counters.deleted;
        ++counters.reaped;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    // Queries of every listed device the host holds.
    for (unsigned t = 0; t < 3; ++t)
      loop(600 + t + 10 * cycle, [&](std::mt19937& rng) {
        const unsigned count = medium->getIPodCount();
        for (unsigned i = 0; i < count; ++i) {
          IIPod* d = medium->getIPodByIndex(i);
          std::shared_ptr<Held> held = d ? registry.find(d) : nullptr;
          if (!held) continue;
          std::shared_lock<std::shared_mutex> lock(held->use);
          if (!held->alive) continue;
          queryEverything(d, *held, metrics, rng);
          ++counters.queries;
        }
        (void)medium->getIPodByMountPoint(volumePaths[rng() % volumePaths.size()]);
        std::this_thread::yield();
      });

    for (std::thread& t : threads) t.join();
    // Shut down with callbacks still queued and retries still running.
    for (am_device* h : handles) sim->attach(h);
    for (const auto& d : registry.snapshot()) {
      std::shared_lock<std::shared_mutex> lock(d.second->use);
      if (d.second->alive) medium->retryConnect(d.first);
    }
    Uninitialize_Corvane();
    EXPECT_EQ(GetIPodMedium(), nullptr);

    // Nothing reaches the host's devices now: delete every one it heard of.
    sim->waitIdle();
    const std::vector<IIPod*> held = registry.all();
    Initialize_Corvane();  // deleteIPod is a manager operation
    for (IIPod* d : held) {
      IIPod* doomed = d;
      GetIPodMedium()->deleteIPod(&doomed);
      EXPECT_EQ(doomed, nullptr);
      ++counters.deleted;
    }
    Uninitialize_Corvane();
    mobilebridge::setBackend(nullptr);
    sim.reset();
  }

  std::printf("stress: %d cycles, %llu operations, %llu events, %llu device queries, %llu device objects: "
              "%llu deleted by the host (%llu while the library ran), %llu discarded by the library\n",
              kCycles, static_cast<unsigned long long>(counters.operations.load()),
              static_cast<unsigned long long>(counters.events.load()),
              static_cast<unsigned long long>(counters.queries.load()),
              static_cast<unsigned long long>(counters.tracked.load()),
              static_cast<unsigned long long>(counters.deleted.load()),
              static_cast<unsigned long long>(counters.reaped.load()),
              static_cast<unsigned long long>(counters.discarded.load()));
  std::printf("stress: events by code:");
  for (int e = 0; e < 17; ++e) std::printf(" %d:%llu", e, static_cast<unsigned long long>(counters.byEvent[e].load()));
  std::printf("\n");
  // The load reached every part it was meant to: disk-mode and mobile
  // arrivals and removals, discards, pairing failures, recovery and DFU
  // devices.
  for (IPod_Event_Type e : {IPOD_EVENT_ARRIVING, IPOD_EVENT_CONNECTED, IPOD_EVENT_REMOVED, IPOD_EVENT_DISCARDED,
                            IPOD_EVENT_PAIR_LOCKED, IPOD_EVENT_DISCONNECTED, IPOD_EVENT_DFU_CONNECTED,
                            IPOD_EVENT_RECOVERY_DISCONNECTED})
    EXPECT_GT(counters.byEvent[e].load(), 0u) << "event " << e;
  EXPECT_GT(counters.events.load(), 0u);
  EXPECT_GT(counters.queries.load(), 0u);
  EXPECT_GT(counters.discarded.load(), 0u);
  EXPECT_GT(counters.reaped.load(), 0u);
  // Every device object the host heard of was destroyed, by the library or
  // by the host, exactly once.
  EXPECT_EQ(counters.deleted.load() + counters.discarded.load(), counters.tracked.load());
}

}  // namespace
