// SPDX-License-Identifier: LGPL-2.1-or-later
// One libFuzzer target: ZEPHLIN_FUZZ_ENTRY names the entry function it runs.
// An entry whose checks fail is a finding, like a crash.
#include "fuzz_entries.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzentry::quietLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzentry::beginRun();
  if (!fuzzentry::ZEPHLIN_FUZZ_ENTRY(data, size)) {
    std::fprintf(stderr, "fuzz entry %s: a check on the library's answer failed: %s\n", ZEPHLIN_FUZZ_NAME,
                 fuzzentry::lastFailure());
    std::abort();
  }
  return 0;
}
