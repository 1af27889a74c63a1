// SPDX-License-Identifier: LGPL-2.1-or-later
// Converting a modern iPhone's default lockdown domain into a DeviceInfos
// tree, beside copying the same property-list tree: both visit every node
// and allocate what they build.
#include "fixtures.h"
#include "ratio_reporter.h"

#include <zephlin/value_tree.h>

namespace {

const bool kTarget = bench::declareTarget("parse_dictionary", 1.3);

plist_t domain() {
  static plist_t d = bench::makeDefaultDomain();
  return d;
}

void parse_dictionary(benchmark::State& state) {
  for (auto _ : state) {
    QMap<QString, DeviceInfos> tree;
    parseDictionary(domain(), tree);
    benchmark::DoNotOptimize(tree.size());
  }
  state.counters["keys"] = bench::countKeys(domain());
}

void parse_dictionary_baseline(benchmark::State& state) {
  for (auto _ : state) {
    plist_t copy = plist_copy(domain());
    benchmark::DoNotOptimize(copy);
    plist_free(copy);
  }
  state.counters["keys"] = bench::countKeys(domain());
}

}  // namespace

BENCHMARK(parse_dictionary);
BENCHMARK(parse_dictionary_baseline);
