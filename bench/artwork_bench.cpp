// SPDX-License-Identifier: LGPL-2.1-or-later
// The artwork getters: the built-in list of a generation (each list sorted
// once), and the cached lists built once from a device's own description.
// Baselines: filling a fresh list with the same pointers, and copying a
// shared list under a mutex, the least either kind of answer takes.
#include "fixtures.h"
#include "ratio_reporter.h"

#include <zephlin/zephlin.h>

#include <QList>

#include <memory>
#include <mutex>

namespace {

const bool kTarget = bench::declareTarget("artwork_default_formats", 1.1);

// A manager with two listed devices: an identified iPad (whose built-in list
// is the longest, eight formats) and an iPhone whose lockdown information
// describes its own formats.
struct Devices {
  Devices() {
    Initialize_Corvane();
    auto* manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
    builtIn = std::make_unique<IPod>(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
    builtIn->setMontPoint("bench-ipad");
    builtIn->insertAttribute("ProductType", "iPad2,1");
    manager->addIpodToList(builtIn.get());
    described = std::make_unique<IPod>(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
    described->setMontPoint("bench-iphone");
    plist_t domain = bench::makeDefaultDomain();
    parseDictionary(domain, *described->getDeviceInfosMap());
    plist_free(domain);
    manager->addIpodToList(described.get());
    builtIn->getGeneration();  // identified once, then cached
    described->getGeneration();
  }
  ~Devices() {
    auto* manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
    manager->removeIPodFromList(builtIn.get());
    manager->removeIPodFromList(described.get());
    Uninitialize_Corvane();
  }
  std::unique_ptr<IPod> builtIn;
  std::unique_ptr<IPod> described;
};

Devices& devices() {
  static Devices d;  // lives until the process ends, as a host's devices do
  return d;
}

void artwork_default_formats(benchmark::State& state) {
  IPod& device = *devices().builtIn;
  for (auto _ : state) {
    QList<_ArtworkFormat const*> list = device.getDefaultArtworkFmts(false);
    benchmark::DoNotOptimize(list.size());
  }
}

void artwork_default_formats_baseline(benchmark::State& state) {
  const QList<_ArtworkFormat const*> reference = devices().builtIn->getDefaultArtworkFmts(false);
  for (auto _ : state) {
    QList<_ArtworkFormat const*> list;
    for (const _ArtworkFormat* format : reference) list.append(format);
    benchmark::DoNotOptimize(list.size());
  }
}

void artwork_cached_formats(benchmark::State& state) {
  IPod& device = *devices().described;
  device.getSupportCovrArtworkFmts();
  for (auto _ : state) {
    QList<_ArtworkFormat const*> list = device.getSupportCovrArtworkFmts();
    benchmark::DoNotOptimize(list.size());
  }
}

void artwork_cached_formats_baseline(benchmark::State& state) {
  const QList<_ArtworkFormat const*> cache = devices().described->getSupportCovrArtworkFmts();
  std::mutex lock;
  for (auto _ : state) {
    QList<_ArtworkFormat const*> list;
    {
      std::lock_guard<std::mutex> guard(lock);
      list = cache;
    }
    benchmark::DoNotOptimize(list.size());
  }
}

}  // namespace

BENCHMARK(artwork_default_formats);
BENCHMARK(artwork_default_formats_baseline);
BENCHMARK(artwork_cached_formats);
BENCHMARK(artwork_cached_formats_baseline);
