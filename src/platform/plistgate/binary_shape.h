// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The shape of a binary property list, read from its trailer and object
// table without building it: how deep its containers nest, and how many
// nodes and bytes libplist would build, counting a shared object once per
// reference as libplist copies it. Also the layout both the check and the
// in-place reader (binary_list.cpp) read: big-endian fields and the marker
// that starts each object.

#include "plistgate/plist_gate.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace plistgate {
namespace detail {

// A big-endian unsigned number of `width` bytes (1 to 8).
inline uint64_t bigEndian(const unsigned char* at, unsigned width) {
  switch (width) {  // the widths writers use, without a loop
    case 1: return at[0];
    case 2: return uint64_t(at[0]) << 8 | at[1];
    case 4: return uint64_t(at[0]) << 24 | uint64_t(at[1]) << 16 | uint64_t(at[2]) << 8 | at[3];
    default: {
      uint64_t value = 0;
      for (unsigned i = 0; i < width; ++i) value = (value << 8) | at[i];
      return value;
    }
  }
}

// The last 32 bytes of a list of at least that many: 6 unused bytes, the
// widths of offsets and references, then the object count, the root's index
// and the offset table's offset, 8 bytes each.
struct Trailer {
  unsigned offsetSize, refSize;
  uint64_t objectCount, root, tableAt;
};

inline Trailer readTrailer(const unsigned char* data, size_t length) {
  const unsigned char* t = data + length - 32;
  return Trailer{t[6], t[7], bigEndian(t + 8, 8), bigEndian(t + 16, 8), bigEndian(t + 24, 8)};
}

// The start of one object: the marker's type (high nibble) and low nibble,
// its length (the low nibble, or the integer object after a low nibble of
// 0xF for data, texts and containers) and where its body starts.
struct ObjectHead {
  unsigned type;
  unsigned low;
  uint64_t count;
  uint64_t body;
};

// Reads the head of the object at `at`, which lies before `tableAt`.
// Malformed or OutOfRange when the length's integer is not one of 1 to 8
// bytes or runs into the table; Accepted otherwise.
inline Verdict readObjectHead(const unsigned char* data, uint64_t tableAt, uint64_t at, ObjectHead& head) {
  const unsigned char marker = data[at];
  head.type = marker >> 4;
  head.low = marker & 0x0F;
  head.count = head.low;
  head.body = at + 1;
  const unsigned t = head.type;
  const bool sized = t == 0x4 || t == 0x5 || t == 0x6 || t == 0xA || t == 0xC || t == 0xD;
  if (sized && head.low == 0x0F) {
    if (head.body >= tableAt || (data[head.body] >> 4) != 0x1 || (data[head.body] & 0x0F) > 3) return Verdict::Malformed;
    const unsigned width = 1u << (data[head.body] & 0x0F);
    if (tableAt - head.body - 1 < width) return Verdict::OutOfRange;
    head.count = bigEndian(data + head.body + 1, width);
    head.body += 1 + width;
  }
  return Verdict::Accepted;
}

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
//
// When `buildable` is given, the walk also works out whether libplist 2.2
// builds a tree from an accepted list, which it does not for every list the
// check accepts: it gives no tree when any object it reaches is a null (or
// a marker of type 0 other than false and true), a real of other than 4 or
// 8 bytes, a UTF-16 text of no units or a UID above 2^32 - 1, or when a
// dictionary key is not a text. *buildable receives the answer for an
// accepted list; the verdict is the same with or without it.
Verdict checkBinaryShape(const unsigned char* data, size_t length, const BinaryLimits& limits, std::string& reason,
                         bool* buildable = nullptr);

}  // namespace detail
}  // namespace plistgate
