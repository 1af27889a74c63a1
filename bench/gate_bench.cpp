// SPDX-License-Identifier: LGPL-2.1-or-later
// The parsing gate on about 1 MB of a legitimate property list, as XML and
// as binary text (an application listing a device sends on its service
// channel): checking and parsing through the gate, beside libplist's own
// parse of the same text. Both free the tree they get.
#include "fixtures.h"
#include "ratio_reporter.h"

#include <plistgate/plist_gate.h>

#include <cstdlib>
#include <string>

namespace {

const bool kTargets = bench::declareTarget("gate_xml_1mb", 1.2) && bench::declareTarget("gate_binary_1mb", 1.2);

// Applications enough for the XML text to pass 1 MB; the binary text of
// the same listing is smaller, so it gets its own, longer listing.
std::string listingOf(bool binary) {
  for (int count = 500;; count += 250) {
    plist_t reply = bench::makeBrowseReply(0, count, true);
    char* text = nullptr;
    uint32_t length = 0;
    if (binary) plist_to_bin(reply, &text, &length);
    else plist_to_xml(reply, &text, &length);
    std::string out(text, length);
    std::free(text);
    plist_free(reply);
    if (out.size() >= 1000000) return out;
  }
}

const std::string& text(bool binary) {
  static const std::string xml = listingOf(false), bin = listingOf(true);
  return binary ? bin : xml;
}

void throughGate(benchmark::State& state, bool binary) {
  const std::string& bytes = text(binary);
  for (auto _ : state) {
    plist_t root = plistgate::parse(bytes.data(), bytes.size(), plistgate::Source::DeviceChannel);
    if (!root) {
      state.SkipWithError("the gate refused a legitimate list");
      break;
    }
    plist_free(root);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void libplistAlone(benchmark::State& state, bool binary) {
  const std::string& bytes = text(binary);
  for (auto _ : state) {
    plist_t root = nullptr;
    if (binary) plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    else plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(throughGate, xml, false)->Name("gate_xml_1mb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libplistAlone, xml, false)->Name("gate_xml_1mb_baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(throughGate, binary, true)->Name("gate_binary_1mb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libplistAlone, binary, true)->Name("gate_binary_1mb_baseline")->Unit(benchmark::kMillisecond);
