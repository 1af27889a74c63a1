// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The gate's decision on one text, shared by its two readers: parse()
// (libplist builds the tree) and BinaryList (the list is read in place).

#include "plistgate/plist_gate.h"

#include <cstddef>

namespace plistgate {
namespace detail {

// Checks the bytes as check() does and logs a refusal as parse() does (one
// line; none for Empty). For an accepted binary list, `buildable`, when
// given, receives whether libplist 2.2 builds a tree from it
// (checkBinaryShape); it is left alone for XML.
Verdict admit(const char* bytes, size_t length, Source source, bool* buildable = nullptr);

}  // namespace detail
}  // namespace plistgate
