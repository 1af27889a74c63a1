// SPDX-License-Identifier: LGPL-2.1-or-later
// The manager's lookups as the list grows: finding a listed device by its
// key (mount point) and the generation lookup of a key, with 1, 100 and
// 10,000 described disk-mode devices listed. Each size is set beside the
// same lookup with one device listed; the memory each listed device costs is
// reported with the largest list.
#include "ratio_reporter.h"
#include "resident_memory.h"

#include <zephlin/zephlin.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const bool kTargets = bench::declareTarget("listed_lookup_10000", 4) && bench::declareTarget("listed_generation_10000", 4);

// `count` disk-mode devices described as a classic's SysInfo describes it,
// listed with the manager; unlisted and destroyed at the end.
struct ListedDevices {
  explicit ListedDevices(int count) {
    Initialize_Corvane();
    manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
    const long before = bench::residentKilobytes();
    for (int i = 0; i < count; ++i) {
      const std::string path = "/media/bench-listed-" + std::to_string(i);
      auto device = std::make_unique<IPod>(QString::fromStdString(path), IIPod::DEVICE_TYPE_DISK);
      char serial[16];
      std::snprintf(serial, sizeof serial, "8K%07dY5N", i);  // suffix of a classic
      device->insertAttribute("SerialNumber", serial);
      device->insertAttribute("ModelNumStr", "xB029");
      device->insertAttribute("FirewireGuid", "0x000A27001234ABCD");
      device->insertAttribute("BuildID", "0x0B118000");
      device->insertAttribute("VisibleBuildID", "0x01118000");
      device->insertAttribute("FamilyID", "11");
      device->insertAttribute("UpdaterFamilyID", "25");
      device->insertAttribute("BoardHwName", "iPod M25");
      manager->addIpodToList(device.get());
      devices.push_back(std::move(device));
    }
    // Taken the first time only: later lists reuse the memory freed before.
    static double firstGrowth = 0;
    if (count >= 1000 && firstGrowth == 0) firstGrowth = (bench::residentKilobytes() - before) * 1000.0 / count;
    kilobytesPerThousand = count >= 1000 ? firstGrowth : 0;
    key = "/media/bench-listed-" + std::to_string(count - 1);  // the last listed
  }
  ~ListedDevices() {
    for (auto& device : devices) manager->removeIPodFromList(device.get());
  }
  IPodMedium* manager = nullptr;
  std::vector<std::unique_ptr<IPod>> devices;
  std::string key;
  double kilobytesPerThousand = 0;
};

void lookup(benchmark::State& state, int count) {
  ListedDevices listed(count);
  const QString key = QString::fromStdString(listed.key);
  for (auto _ : state) benchmark::DoNotOptimize(listed.manager->getIPodByMountPoint(key));
  if (!listed.manager->getIPodByMountPoint(key)) state.SkipWithError("the device was not found");
  if (listed.kilobytesPerThousand > 0) state.counters["report: RSS kB per 1,000 listed devices"] = listed.kilobytesPerThousand;
}

void generation(benchmark::State& state, int count) {
  ListedDevices listed(count);
  for (auto _ : state) benchmark::DoNotOptimize(ipod_generation_from_udid(listed.key.c_str()));
  if (ipod_generation_from_udid(listed.key.c_str()) != GEN_CLASSIC_1) state.SkipWithError("not identified");
}

}  // namespace

BENCHMARK_CAPTURE(lookup, 100, 100)->Name("listed_lookup_100");
BENCHMARK_CAPTURE(lookup, 1, 1)->Name("listed_lookup_100_baseline");
BENCHMARK_CAPTURE(lookup, 10000, 10000)->Name("listed_lookup_10000");
BENCHMARK_CAPTURE(lookup, 1, 1)->Name("listed_lookup_10000_baseline");
BENCHMARK_CAPTURE(generation, 100, 100)->Name("listed_generation_100");
BENCHMARK_CAPTURE(generation, 1, 1)->Name("listed_generation_100_baseline");
BENCHMARK_CAPTURE(generation, 10000, 10000)->Name("listed_generation_10000");
BENCHMARK_CAPTURE(generation, 1, 1)->Name("listed_generation_10000_baseline");
