// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How deeply the containers of an XML property-list text nest, found by a
// tokenizer that reads markup the way libplist 2.2's own parser does.

#include "plistgate/plist_gate.h"

#include <cstddef>
#include <string>

namespace plistgate {
namespace detail {

// Accepted when no dict or array opens deeper than `maxDepth`; TooDeep or
// Malformed otherwise, with `reason` saying where.
Verdict checkXmlDepth(const char* text, size_t length, unsigned maxDepth, std::string& reason);

}  // namespace detail
}  // namespace plistgate
