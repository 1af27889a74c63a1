// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The shape of a binary property list, read from its trailer and object
// table without building it: how deep its containers nest, and how many
// nodes and bytes libplist would build, counting a shared object once per
// reference as libplist copies it.

#include "plistgate/plist_gate.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace plistgate {
namespace detail {

struct BinaryLimits {
  unsigned maxDepth;  // container levels
  uint64_t maxNodes;  // nodes of the expanded tree, dictionary keys included
  uint64_t maxBytes;  // bytes of text and data in the expanded tree
  uint64_t maxWork;   // sum over the expanded tree's nodes of their level
};

// Accepted when the list's references and offsets stay inside it, no
// container contains itself and the expanded tree keeps within `limits`;
// another verdict otherwise, with `reason` saying what. Time and memory are
// linear in the number of objects and references: each object's expansion
// is worked out once and remembered.
Verdict checkBinaryShape(const unsigned char* data, size_t length, const BinaryLimits& limits, std::string& reason);

}  // namespace detail
}  // namespace plistgate
