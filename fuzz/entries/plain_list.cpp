// SPDX-License-Identifier: LGPL-2.1-or-later
// The entry for the plain reader of description lists, against libplist:
// the bytes as a description text, and whatever the gate admits and the
// plain reader accepts must be a dictionary libplist parses, whose tree
// parseDictionary converts to exactly the plain reader's converted tree.
#include "fuzz_entries.h"

#include "diskmode/plain_list.h"
#include "diskmode/plain_list_tree.h"

#include <zephlin/value_tree.h>

#include <plist/plist.h>
#include <plistgate/plist_gate.h>

#include <cstring>

namespace fuzzentry {

namespace {

using Tree = QMap<QString, DeviceInfos>;

// Equal keys, equal texts (a null text is not an empty one), equal children.
bool sameTree(const Tree& a, const Tree& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.constBegin(), y = b.constBegin(); x != a.constEnd(); ++x, ++y) {
    if (x.key() != y.key() || x->value != y->value || x->value.isNull() != y->value.isNull()) return false;
    if (!sameTree(x->children, y->children)) return false;
  }
  return true;
}

}  // namespace

bool plainList(const uint8_t* data, size_t size) {
  if (size == 0) return true;  // no text (and no bytes to look into)
  const char* text = reinterpret_cast<const char*>(data);
  // As the description reader takes an XML text: up to its first NUL, and
  // only once the gate admitted it.
  size_t length = size;
  if (const void* nul = std::memchr(text, '\0', size)) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  if (plistgate::formOf(text, length) != plistgate::Form::Xml) return true;
  if (plistgate::admit(text, length, plistgate::Source::VolumeFile) != plistgate::Verdict::Accepted) return true;
  // One reader for every run, as the description reader keeps one per
  // thread: nothing of a text may stay in the next one's tree.
  static PlainList reader;
  if (!reader.read(text, length)) return true;
  Tree plain;
  plainListTree(reader, plain);

  plist_t root = nullptr;
  plist_from_xml(text, static_cast<uint32_t>(length), &root);
  if (!root) return expect(false, "the plain reader accepted a text libplist does not parse");
  const bool dictionary = plist_get_node_type(root) == PLIST_DICT;
  Tree expected;
  if (dictionary) parseDictionary(root, expected);
  plist_free(root);
  if (!dictionary) return expect(false, "the plain reader accepted a list whose root is no dictionary");
  return expect(sameTree(plain, expected), "the plain reader's tree converts as libplist's does");
}

}  // namespace fuzzentry
