// SPDX-License-Identifier: LGPL-2.1-or-later
// The gate's in-place reader of binary lists beside libplist's tree.
#include "binary_list_oracle.h"

#include "fuzz_entries.h"

#include <mobilebridge/cftype.h>
#include <plistgate/plist_gate.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzzentry {

namespace {

// Keys are read up to this many bytes: past the key reader's limit of 255,
// and short enough that reading them out of libplist stays cheap.
constexpr size_t kKeyBytes = 300;

// A string node's bytes as libplist stores them, up to the first NUL: the
// library's own reader refuses such texts, the gate's reader gives them so.
std::string storedText(plist_t node) {
  uint64_t length = 0;
  const char* bytes = plist_get_string_ptr(node, &length);
  return bytes ? std::string(bytes, ::strnlen(bytes, static_cast<size_t>(length))) : std::string();
}

}  // namespace

bool sameAsTree(const plistgate::BinaryObject& object, plist_t node) {
  const plist_type type = plist_get_node_type(node);
  if (object.type() != type) return expect(false, "the reader's type is not libplist's");
  switch (type) {
    case PLIST_UINT: {
      uint64_t mine = 0, theirs = 0;
      plist_get_uint_val(node, &theirs);
      return expect(object.uintValue(mine) && mine == theirs, "the reader's number is not libplist's");
    }
    case PLIST_STRING: {
      std::string mine;
      return expect(object.text(mine, std::string::npos) && mine == storedText(node),
                    "the reader's text is not libplist's");
    }
    case PLIST_ARRAY: {
      const uint32_t count = plist_array_get_size(node);
      if (object.size() != count) return expect(false, "the reader's array size is not libplist's");
      uint32_t i = 0;
      bool same = true;
      plistForEachElement(node, [&](plist_t element) { return same = sameAsTree(object.value(i++), element); });
      return same;
    }
    case PLIST_DICT: {
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      uint64_t i = 0;
      bool same = true;
      std::string mine, theirs;
      for (; same; ++i) {
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, nullptr, &value);  // no key: its getter aborts on a NUL
        if (!value) break;
        if (i >= object.size()) {
          same = expect(false, "the reader has fewer entries than libplist");
          break;
        }
        const bool mineRead = object.key(i).text(mine, kKeyBytes);
        const bool theirsRead = plistKeyText(plist_dict_item_get_key(value), theirs, kKeyBytes);
        if (mineRead != theirsRead || mine != theirs) same = expect(false, "the reader's key is not libplist's");
        else same = sameAsTree(object.value(i), value);
      }
      std::free(iter);
      return same && expect(i == object.size(), "the reader has more entries than libplist");
    }
    default:
      return true;
  }
}

bool readerMatchesLibplist(const unsigned char* data, size_t size, plistgate::Source source) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const plistgate::BinaryList list(bytes, size, source);
  plist_t tree = plistgate::parse(bytes, size, source);
  // An XML text can give a tree too, so the form is part of the condition: for such a text the
  // binary reader must report itself invalid.
  bool same = expect(list.valid() == (tree != nullptr && list.form() == plistgate::Form::Binary),
                     "the reader is valid where libplist gives no tree, or the other way round");
  if (same && list.valid()) same = sameAsTree(list.root(), tree);
  // Freed outside the comparison, because a tree can exist even when the reader is not valid.
  if (tree) plist_free(tree);
  return same;
}

}  // namespace fuzzentry
