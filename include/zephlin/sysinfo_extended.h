#pragma once

#include <plist/plist.h>

#include <cstdint>

// Codec description of a disk-mode device. The caller owns the record (one
// malloc allocation, release with free) and both nodes (plist_free).
struct sysinfo_extended_t {
  uint64_t familyId;
  plist_t audioCodecs;
  plist_t videoCodecs;
};
