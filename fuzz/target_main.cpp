// SPDX-License-Identifier: LGPL-2.1-or-later
// One libFuzzer target: ZEPHLIN_FUZZ_ENTRY names the entry function it runs.
// An entry whose checks fail is a finding, like a crash. When the
// environment names a file in ZEPHLIN_FUZZ_LARGEST, the size of the largest
// input run so far is kept in it, so a run can report how large its inputs
// grew.
#include "fuzz_entries.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int g_largestFile = -1;
size_t g_largest = 0;

void noteSize(size_t size) {
  if (g_largestFile < 0 || size <= g_largest) return;
  g_largest = size;
  const std::string text = std::to_string(size) + "\n";
  if (::pwrite(g_largestFile, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    (void)::ftruncate(g_largestFile, static_cast<off_t>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzentry::quietLibrary();
  if (const char* path = std::getenv("ZEPHLIN_FUZZ_LARGEST"))
    g_largestFile = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  noteSize(size);
  fuzzentry::beginRun();
  if (!fuzzentry::ZEPHLIN_FUZZ_ENTRY(data, size)) {
    std::fprintf(stderr, "fuzz entry %s: a check on the library's answer failed: %s\n", ZEPHLIN_FUZZ_NAME,
                 fuzzentry::lastFailure());
    std::abort();
  }
  return 0;
}
