// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fuzz_entries.h"

#include <supportkit/log.h>

#include <mutex>
#include <string>

namespace fuzzentry {

namespace {
// One message per thread: a failure recorded on another thread is not seen here.
thread_local std::string g_failure;
}

// The pointer holds until this thread's text next changes, through beginRun or a failing expect.
const char* lastFailure() { return g_failure.c_str(); }

// Keeps only the first failure since beginRun, and passes `holds` through so a caller can return
// the check directly.
bool expect(bool holds, const char* what) {
  if (!holds && g_failure.empty()) g_failure = what;
  return holds;
}

void beginRun() { g_failure.clear(); }

void quietLibrary() {
  static std::once_flag once;
  // Runs once per process, so a sink installed after the first call stays.
  std::call_once(once, [] {
    supportkit::setLogThreshold(0);
    supportkit::setLogSink([](const char*, int, const char*) {});
  });
}

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"asset_metrics", assetMetrics}, {"sysinfo_extended", sysinfoExtended}, {"first_key_value", firstKeyValue},
      {"value_tree", valueTree},       {"artwork_formats", artworkFormats},   {"lockdown", lockdown},
      {"scsi_pages", scsiPages},       {"file_helpers", fileHelpers},         {"device_channel", deviceChannel},
      {"pair_record", pairRecord},     {"disk_description", diskDescription}, {"lockdown_reply", lockdownReply},
      {"mux_messages", muxMessages},   {"plain_list", plainList},
  };
  return all;
}

}  // namespace fuzzentry
