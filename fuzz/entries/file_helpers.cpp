// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for what a device's file service reports: file-information pairs,
// contents and paths come from the bytes and reach the file helpers through
// the simulated backend.
#include "fuzz_entries.h"
#include "installed_backend.h"
#include "fuzz_input.h"

#include <zephlin/file_helpers.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace fuzzentry {

namespace {

// Sets up one simulated device from the bytes, with a file, its information pairs, optional open
// and read failures and two paths, then runs the file helpers against it. The backend must be
// filled before the calls, since the helpers get their answers from it. What readFileMobile
// returns for the known file is compared with the stored contents, while the path helpers are held
// only to their range of results.
const char* const kInfoKeys[] = {"st_size", "st_blocks", "st_nlink", "st_ifmt", "st_mtime", "st_birthtime", ""};
// Covers the edges of 64-bit sizes, such as 18446744073709551615 (2^64 - 1) and the next number
// up, which no longer fits. Other entries add signs, blanks, trailing letters or no digits at all.
const char* const kSizes[] = {"0",  "1",  "5",  "-1", "+3", " 7", "18446744073709551615", "18446744073709551616",
                              "9223372036854775807", "4294967296", "0x10", "12abc", "", "   ", "1e9", "07"};

std::string pick(FuzzInput& in, const char* const* table, size_t count) {
  const uint8_t choice = in.u8();
  // A table pick wraps by modulo: with the 7 keys, choice 8 gives "st_blocks". From 0xC0 up, the
  // low five bits are the length of a raw text, so 0xC5 takes 5 bytes.
  if (choice < 0xC0) return table[choice % count];
  return in.bytes(choice & 0x1F);
}

}  // namespace

bool fileHelpers(const uint8_t* data, size_t size) {
  quietLibrary();
  FuzzInput in(data, size);
  InstalledBackend installed;
  mobilebridge::SimulatedBackend& backend = *installed.backend;
  am_device* handle = backend.addDevice("fuzz-device");
  backend.attach(handle);

  const std::string contents = in.longBytes();
  backend.addFile(handle, "/file", contents);
  std::vector<std::pair<std::string, std::string>> info;
  // Up to 11 pairs, which may repeat a key or give an st_size that disagrees with the stored
  // contents.
  const int pairs = in.u8() % 12;
  for (int i = 0; i < pairs; ++i) {
    // Key and value are read in separate statements so that the key always comes first in the
    // input.
    std::string key = pick(in, kInfoKeys, sizeof kInfoKeys / sizeof *kInfoKeys);
    std::string value = pick(in, kSizes, sizeof kSizes / sizeof *kSizes);
    info.emplace_back(std::move(key), std::move(value));
  }
  if (!info.empty()) backend.setFileInfo(handle, "/file", info);
  const uint8_t flags = in.u8();
  // The two bits are independent, so a flags value of 3 makes both open and read fail.
  if (flags & 1) backend.setResult(handle, "AFCFileRefOpen", mobilebridge::SimulatedBackend::kNotFound);
  if (flags & 2) backend.setResult(handle, "AFCFileRefRead", mobilebridge::SimulatedBackend::kNotFound);
  const std::string path = in.shortBytes();
  const std::string other = in.shortBytes();

  _mobile_t record{};
  record.device = handle;
  record.afcHandle = backend.openFileService(handle);
  bool ok = true;

  unsigned long size1 = 4242;
  getFileSize(&record, "/file", &size1);
  unsigned long fileSize = 0;
  // Pointing at a local gives a known address that is not null, so the code below can tell whether
  // readFileMobile stored a buffer.
  char* buffer = reinterpret_cast<char*>(&fileSize);  // must be replaced or left alone
  readFileMobile(&record, "/file", &buffer, &fileSize);
  if (fileSize > contents.size()) ok = expect(false, "fileSize > contents.size()");
  if (fileSize > 0) {
    if (!buffer || buffer == reinterpret_cast<char*>(&fileSize)) ok = expect(false, "!buffer || buffer == reinterpret_cast<char*>(&fileSize)");
    else if (std::memcmp(buffer, contents.data(), fileSize) != 0) ok = expect(false, "std::memcmp(buffer, contents.data(), fileSize) != 0");
  }
  // Only a replaced pointer is heap memory; the starting one is the address of fileSize and must
  // not be freed.
  if (buffer != reinterpret_cast<char*>(&fileSize)) std::free(buffer);

  // As C strings the paths end at their first NUL, so the helpers may see less than the bytes
  // supplied.
  const char* p = path.c_str();
  const char* q = other.c_str();
  const int exists = mobile_fileexists(p, &record);
  const int dir = mobile_direxists(p, &record);
  const int made = mobile_mkdir(p, &record);
  const int renamed = mobile_rename(p, q, &record);
  // The ranges differ: mobile_mkdir answers 1 or -1, the other three 0 or 1.
  if ((exists != 0 && exists != 1) || (dir != 0 && dir != 1) || (made != 1 && made != -1) ||
      (renamed != 0 && renamed != 1))
    ok = expect(false, "a helper's result is outside its range");
  unsigned long size2 = 0;
  // This read starts from null instead of a marker address, so the buffer can be freed without a
  // test, as free accepts null.
  char* buffer2 = nullptr;
  readFileMobile(&record, q, &buffer2, &size2);
  std::free(buffer2);
  return ok;
}

}  // namespace fuzzentry
