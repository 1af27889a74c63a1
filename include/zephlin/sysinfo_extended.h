// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>

#include <plist/plist.h>

#include <cstdint>

// Codec description of a disk-mode device. The caller owns the record (one
// malloc allocation, release with free) and both nodes (plist_free).
struct sysinfo_extended_t {
  uint64_t familyId;
  plist_t audioCodecs;
  plist_t videoCodecs;
};

extern "C" {
// Reads a device's extended system information (an XML property list, UTF-8,
// NUL-terminated): its "FamilyID" and copies of its "AudioCodecs" and
// "VideoCodecs" dictionaries, each taken from the built-in default
// description when the device's text lacks it. A text that does not parse
// gives a record with familyId 0 and both nodes null. Null text: null.
// Ownership as stated for sysinfo_extended_t. Keeps no state; safe on any
// thread.
ZEPHLIN_EXPORT sysinfo_extended_t* sysinfo_extended_parse_from_xml(const char* xml);
}
