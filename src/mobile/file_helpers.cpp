// SPDX-License-Identifier: LGPL-2.1-or-later
// File helpers over a mobile device's file service.
#include <zephlin/file_helpers.h>

#include <mobilebridge/bridge.h>
#include <supportkit/log.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kModeReadWrite = 2;

// The largest file readFileMobile reads. The size comes from the device's
// "st_size" and the buffer is allocated for it before any byte arrives, so a
// device claiming an enormous size could otherwise make the host reserve
// that much memory; a claim above this is treated like a buffer that cannot
// be allocated.
constexpr size_t kMaxReadBytes = size_t(512) << 20;

AFCConnectionRef connectionOf(_mobile_t* mobile) { return mobile ? mobile->afcHandle : nullptr; }

// Each path goes to the bridge as a private, modifiable copy.
std::string copyOf(char const* path) { return std::string(path); }

// The "st_size" text as an unsigned decimal. Signs are refused: "%lu" would
// turn "-1" into the largest size and make the reader allocate for it.
bool parseSize(const char* text, unsigned long& size) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-' || *p == '+') return false;
  unsigned long value = 0;
  if (std::sscanf(p, "%lu", &value) != 1) return false;
  size = value;
  return true;
}

}  // namespace

extern "C" {

int mobile_mkdir(char const* path, _mobile_t* mobile) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !path) return -1;
  std::string p = copyOf(path);
  return AFCDirectoryCreate(afc, &p[0]) == 0 ? 1 : -1;
}

int mobile_fileexists(char const* path, _mobile_t* mobile) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !path) return 0;
  std::string p = copyOf(path);
  AFCDictionaryRef info = nullptr;
  if (AFCFileInfoOpen(afc, &p[0], &info) != 0) return 0;
  AFCKeyValueClose(info);
  return 1;
}

int mobile_direxists(char const* path, _mobile_t* mobile) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !path) return 0;
  std::string p = copyOf(path);
  AFCDirectoryRef directory = nullptr;
  if (AFCDirectoryOpen(afc, &p[0], &directory) != 0) return 0;
  AFCDirectoryClose(afc, directory);
  return 1;
}

int mobile_rename(char const* oldPath, char const* newPath, _mobile_t* mobile) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !oldPath || !newPath) return 0;
  std::string from = copyOf(oldPath);
  std::string to = copyOf(newPath);
  return AFCRenamePath(afc, &from[0], &to[0]) == 0 ? 1 : 0;
}

}  // extern "C"

void getFileSize(_mobile_t* mobile, char const* path, unsigned long* size) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !path || !size) return;
  std::string p = copyOf(path);
  AFCDictionaryRef info = nullptr;
  if (AFCFileInfoOpen(afc, &p[0], &info) != 0) return;
  for (;;) {
    char* key = nullptr;
    char* value = nullptr;
    if (AFCKeyValueRead(info, &key, &value) != 0 || !key || !value) break;
    if (std::strcmp(key, "st_size") == 0) {
      unsigned long parsed = 0;
      if (parseSize(value, parsed)) *size = parsed;
      break;
    }
  }
  AFCKeyValueClose(info);
}

void readFileMobile(_mobile_t* mobile, char const* path, char** buffer, unsigned long* size) {
  AFCConnectionRef afc = connectionOf(mobile);
  if (!afc || !path || !buffer || !size) return;
  getFileSize(mobile, path, size);
  if (*size == 0) return;

  std::string p = copyOf(path);
  AFCFileRef file = 0;
  if (AFCFileRefOpen(afc, &p[0], kModeReadWrite, &file) != 0) {
    Log("zephlin", 0, "image file open failed!\n");
    *size = 0;
    return;
  }

  // calloc rather than malloc and memset: a size the device reports that
  // cannot be allocated ends as an empty read instead of a write through null.
  // A failed read counts as reading nothing, and no count above the
  // capacity is believed.
  const size_t capacity = static_cast<size_t>(*size);
  char* data = capacity <= kMaxReadBytes ? static_cast<char*>(std::calloc(capacity, 1)) : nullptr;
  size_t length = data ? capacity : 0;
  if (data) *buffer = data;
  if (data && AFCFileRefRead(afc, file, data, &length) != 0) length = 0;
  if (length > capacity) length = capacity;
  AFCFileRefClose(afc, file);
  *size = static_cast<unsigned long>(length);

  if (length == 0) {
    Log("zephlin", 0, "image file read failed!\n");
    std::free(data);
    *buffer = nullptr;
  }
}
