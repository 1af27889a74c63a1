// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The oracle for the gate's in-place reader of binary lists: libplist's own
// tree of the same bytes. Shared by the asset-metrics fuzz target and the
// tests of the reader.
#include <plistgate/binary_list.h>

#include <plist/plist.h>

#include <cstddef>

namespace fuzzentry {

// Whether the reader and libplist agree on the bytes as a message from
// `source`: the list is valid exactly when plistgate::parse gives a tree,
// and then every object reached from the root has the node's type, an
// integer its number, a text its bytes (keys compared up to 300 bytes, as
// the key reader reads them), and containers the same entries and elements
// in the same order. Records what differed (expect) when they do not.
bool readerMatchesLibplist(const unsigned char* data, size_t size, plistgate::Source source);

// The same comparison for one object and the node libplist built for it.
bool sameAsTree(const plistgate::BinaryObject& object, plist_t node);

}  // namespace fuzzentry
