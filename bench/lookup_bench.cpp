// SPDX-License-Identifier: LGPL-2.1-or-later
// The three generation lookups over a mix of hits and misses, each beside a
// std::unordered_map lookup of the same keys: the cost of finding a text in
// a table at all.
#include "ratio_reporter.h"

#include <zephlin/generation_lookup.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const bool kTargets = bench::declareTarget("lookup_model_number", 2) && bench::declareTarget("lookup_serial", 2) &&
                      bench::declareTarget("lookup_product_type", 1.0);

std::vector<std::string> shuffled(std::vector<std::string> keys) {
  std::mt19937 random(20240611);
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Every model row as hosts pass it (with a region letter, sometimes in lower
// case), and as many near misses: a changed last character, a region suffix,
// a bare text that begins with a letter.
const std::vector<std::string>& modelKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    int row = 0;
    for (const IpodModelNumberRow* r = info_get_ipod_number_generation_table(); !r->modelNumber.isEmpty(); ++r, ++row) {
      const std::string text = r->modelNumber.toStdString();
      out.push_back((row % 4 == 0 ? "m" : "M") + (row % 4 == 0 ? lower(text) : text));
      switch (row % 3) {
        case 0: out.push_back("M" + text.substr(0, 3) + "Z"); break;
        case 1: out.push_back("M" + text + "LL/A"); break;
        default: out.push_back(text); break;  // a miss unless it begins with a digit
      }
    }
    return shuffled(out);
  }();
  return keys;
}

struct SerialRow {
  const char* suffix;
  const char* modelNumber;
};
const SerialRow kSerialRows[] = {
#include "models/serial_suffixes.inc"
};

// Serial numbers of twelve characters: one per suffix row (every third in
// lower case) and as many with suffixes that are mostly not in the table.
const std::vector<std::string>& serialKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    std::mt19937 random(7);
    const char alphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    auto randomText = [&](int length) {
      std::string text;
      for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof(alphabet) - 1)];
      return text;
    };
    int row = 0;
    for (const SerialRow* r = kSerialRows; r->suffix; ++r, ++row) {
      out.push_back(randomText(9) + (row % 3 == 0 ? lower(r->suffix) : std::string(r->suffix)));
      out.push_back(randomText(12));
    }
    return shuffled(out);
  }();
  return keys;
}

// Every product type of the table, newer and unknown ones, one that only
// contains a known text, and a few in the wrong case.
const std::vector<std::string>& productTypeKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (int major = 1; major <= 13; ++major)
      for (int minor = 1; minor <= 8; ++minor) {
        out.push_back("iPhone" + std::to_string(major) + "," + std::to_string(minor));
        out.push_back("iPad" + std::to_string(major) + "," + std::to_string(minor));
      }
    for (int major = 1; major <= 9; ++major) out.push_back("iPod" + std::to_string(major) + ",1");
    for (const char* other : {"iPad7,11", "iPad7,12", "iphone7,2", "IPAD2,1", "Watch5,1", "AppleTV11,1",
                              "AudioAccessory1,1", "", "iPhone", "MacBookPro15,1"})
      out.push_back(other);
    return shuffled(out);
  }();
  return keys;
}

std::unordered_map<std::string, int> baselineMap(const std::vector<std::string>& keys, int (*lookup)(const char*)) {
  std::unordered_map<std::string, int> map;
  for (const std::string& key : keys) {
    const int generation = lookup(key.c_str());
    if (generation != 0) map.emplace(key, generation);
  }
  return map;
}

template <int (*Lookup)(const char*)>
void runLookup(benchmark::State& state, const std::vector<std::string>& keys) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Lookup(keys[i].c_str()));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void runBaseline(benchmark::State& state, const std::vector<std::string>& keys,
                 const std::unordered_map<std::string, int>& map) {
  size_t i = 0;
  for (auto _ : state) {
    const auto it = map.find(keys[i]);
    benchmark::DoNotOptimize(it == map.end() ? 0 : it->second);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void lookup_model_number(benchmark::State& state) { runLookup<ipod_generation_from_model_number>(state, modelKeys()); }
void lookup_model_number_baseline(benchmark::State& state) {
  static const auto map = baselineMap(modelKeys(), ipod_generation_from_model_number);
  runBaseline(state, modelKeys(), map);
}

void lookup_serial(benchmark::State& state) { runLookup<ipod_generation_from_serial>(state, serialKeys()); }
void lookup_serial_baseline(benchmark::State& state) {
  static const auto map = baselineMap(serialKeys(), ipod_generation_from_serial);
  runBaseline(state, serialKeys(), map);
}

void lookup_product_type(benchmark::State& state) {
  runLookup<ipod_generation_from_product_type>(state, productTypeKeys());
}
void lookup_product_type_baseline(benchmark::State& state) {
  static const auto map = baselineMap(productTypeKeys(), ipod_generation_from_product_type);
  runBaseline(state, productTypeKeys(), map);
}

}  // namespace

BENCHMARK(lookup_model_number);
BENCHMARK(lookup_model_number_baseline);
BENCHMARK(lookup_serial);
BENCHMARK(lookup_serial_baseline);
BENCHMARK(lookup_product_type);
BENCHMARK(lookup_product_type_baseline);
