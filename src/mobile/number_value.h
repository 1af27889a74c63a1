// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Reading a framework number, which a device sends as an unsigned integer
// or as a real, as a signed integer. Not exported.

#include <plist/plist.h>

#include <cstdint>

// True, with `out` set, when `value` is a number within [min, max]: an
// unsigned integer is taken as the signed 64-bit number of the same bits; a
// real must be finite, and whole unless `truncateReals`, in which case its
// fraction is dropped. Any other value gives false and leaves `out` alone.
bool readSignedNumber(plist_t value, int64_t min, int64_t max, bool truncateReals, int64_t& out);

// The same two rules on a number already read out of its node, for readers
// of property lists that hold no libplist node: an integer's 64 bits, a real.
bool readSignedInteger(uint64_t bits, int64_t min, int64_t max, int64_t& out);
bool readSignedReal(double real, int64_t min, int64_t max, bool truncateReals, int64_t& out);
