// SPDX-License-Identifier: LGPL-2.1-or-later
// Storage usage from an asset-metrics message: parsing the binary property
// list into the device's size tree and deriving its counters. Baseline:
// parsing and freeing the same message, which no reader of it can skip.
#include "fixtures.h"
#include "ratio_reporter.h"

#include <zephlin/zephlin.h>

#include <string>

namespace {

const bool kTarget = bench::declareTarget("set_asset_metrics", 1.3);

const std::string& message() {
  static const std::string m = bench::makeAssetMetricsMessage();
  return m;
}

void set_asset_metrics(benchmark::State& state) {
  IPod device(QString("/media/bench-storage"), IIPod::DEVICE_TYPE_DISK);
  const std::string& bytes = message();
  for (auto _ : state) {
    device.setAssetMetrics(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(device.getUsedAudioSpaceKB());
  }
  if (device.getUsedTotalSpaceKB() == 0) state.SkipWithError("the message was not taken");
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void set_asset_metrics_baseline(benchmark::State& state) {
  const std::string& bytes = message();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

BENCHMARK(set_asset_metrics);
BENCHMARK(set_asset_metrics_baseline);
