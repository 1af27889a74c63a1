// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs every benchmark and prints each operation beside its baseline; exits
// non-zero when an operation misses its target.
#include "ratio_reporter.h"

#include <supportkit/log.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Diagnostics would measure the terminal, not the library.
  supportkit::setLogThreshold(0);
  supportkit::setLogSink([](const char*, int, const char*) {});
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.missed() ? 1 : 0;
}
