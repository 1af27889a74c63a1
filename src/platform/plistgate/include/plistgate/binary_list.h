// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A binary property list read in place, for callers that read a few values
// of a message and need no tree: the gate checks the bytes (the same
// refusals and log line as parse()), and its walk also finds whether
// libplist 2.2 would build a tree from them. When it would, the list's
// objects read here give what libplist's tree holds: the same types, the
// same numbers, texts as libplist stores them (UTF-16 converted to UTF-8 as
// libplist converts it, NUL bytes included up to where its C text ends),
// and dictionary entries in their order, duplicates included. When it would
// not, the list is not valid and reads as no object, as a parse that gives
// no tree. Only the binary form is read: an accepted XML text leaves the
// list not valid (form() says so), and the caller parses it instead.
//
// The bytes are borrowed and must outlive the list and every object read
// from it. Objects are small values that point into the list; reading them
// is thread-safe, and nothing is allocated but the texts asked for.

#include "plistgate/plist_gate.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plistgate {

namespace detail {
struct BinaryLayout {
  const unsigned char* data = nullptr;
  uint64_t tableAt = 0;  // offset of the offset table
  unsigned offsetSize = 0, refSize = 0;
};
}  // namespace detail

// One object of a valid BinaryList, or no object (type PLIST_NONE): what
// reading a missing entry, an index out of range or an invalid list gives.
class BinaryObject {
 public:
  BinaryObject() = default;

  // The type libplist gives the object's node: PLIST_BOOLEAN, PLIST_UINT
  // (every integer), PLIST_REAL, PLIST_DATE, PLIST_DATA, PLIST_STRING
  // (ASCII and UTF-16 texts), PLIST_UID, PLIST_ARRAY (arrays and sets),
  // PLIST_DICT; PLIST_NONE for no object.
  plist_type type() const;

  // An integer's value as plist_get_uint_val gives it (the low 8 bytes of
  // a 16-byte one); false, leaving `value` alone, for another type.
  bool uintValue(uint64_t& value) const;

  // A text's bytes as libplist stores them, up to the first NUL: true with
  // them in `text` when there are at most `limit`; false, with `text`
  // empty, for a longer text or another type. Dictionary keys are texts.
  bool text(std::string& text, size_t limit) const;

  // Entries of a dictionary, elements of an array; 0 for another type.
  uint64_t size() const;
  // The key of a dictionary's entry `i`, in the list's order.
  BinaryObject key(uint64_t i) const;
  // The value of a dictionary's entry `i`, or an array's element `i`.
  BinaryObject value(uint64_t i) const;
  // As plist_dict_get_item: the value of the first entry whose key's text
  // equals `key`; no object when none does or this is not a dictionary.
  BinaryObject find(const char* key) const;

 private:
  friend class BinaryList;
  BinaryObject(const detail::BinaryLayout* list, uint64_t index);

  const detail::BinaryLayout* m_list = nullptr;
  uint64_t m_body = 0;   // offset of the bytes after the marker and length
  uint64_t m_count = 0;  // the marker's length: bytes, units, elements or entries
  uint8_t m_type = 0xFF;  // the marker's high nibble; 0xFF for no object
  uint8_t m_low = 0;      // the marker's low nibble
};

class BinaryList {
 public:
  // Passes the bytes through the gate for `source`, as parse() does.
  BinaryList(const char* bytes, size_t length, Source source);
  BinaryList(const BinaryList&) = delete;
  BinaryList& operator=(const BinaryList&) = delete;

  // True when the gate accepted a binary list libplist builds a tree from.
  bool valid() const { return m_valid; }
  // The gate's verdict (Accepted for a list that is not valid because
  // libplist would give no tree, or because it is XML).
  Verdict verdict() const { return m_verdict; }
  Form form() const { return m_form; }
  // The root object; no object when the list is not valid.
  BinaryObject root() const;

 private:
  detail::BinaryLayout m_layout;
  uint64_t m_root = 0;
  Verdict m_verdict = Verdict::Empty;
  Form m_form = Form::Xml;
  bool m_valid = false;
};

}  // namespace plistgate
