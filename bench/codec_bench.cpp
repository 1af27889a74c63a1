// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec description of a sixth-generation classic from its extended
// system information. Baseline: parsing and freeing the same XML text.
#include "ratio_reporter.h"

#include <zephlin/sysinfo_extended.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The file is read on the first call and kept, so disk time stays out of the loops, which take the
// text beforehand. A file that cannot be opened leaves the text empty.
const std::string& description() {
  static const std::string text = [] {
    std::ifstream in(ZEPHLIN_BENCH_DATA_DIR "/sysinfo/classic_6g.SysInfoExtended.plist", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }();
  return text;
}

void sysinfo_extended_parse(benchmark::State& state) {
  const std::string& xml = description();
  for (auto _ : state) {
    sysinfo_extended_t* record = sysinfo_extended_parse_from_xml(xml.c_str());
    benchmark::DoNotOptimize(record);
    if (record) {
      // The record owns private copies of both dictionaries, so they are freed before the record
      // itself, inside the timed loop.
      plist_free(record->audioCodecs);
      plist_free(record->videoCodecs);
      std::free(record);
    }
  }
  // An empty text still yields a record, so the missing file has to be caught here.
  if (xml.empty()) state.SkipWithError("description file not found");
  state.counters["bytes"] = static_cast<double>(xml.size());
}

// Calls libplist directly, without the gate or the dictionary copies, so the ratio shows what
// those add.
void sysinfo_extended_parse_baseline(benchmark::State& state) {
  const std::string& xml = description();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
  state.counters["bytes"] = static_cast<double>(xml.size());
}

}  // namespace

BENCHMARK(sysinfo_extended_parse);
BENCHMARK(sysinfo_extended_parse_baseline);
