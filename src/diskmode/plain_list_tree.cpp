// SPDX-License-Identifier: LGPL-2.1-or-later
// The value-tree converter over a plain list's nodes.
#include "diskmode/plain_list_tree.h"

#include "mobile/value_tree_convert.h"

namespace {

using valuetree::NodeKind;

// The reader keeps only what it verified libplist keeps alike: texts within
// the one limit, non-empty data, integers as their 64 bits.
struct PlainAccess {
  struct Node {
    const PlainList* list;
    const PlainList::Node* node;
  };

  static NodeKind kind(Node n) {
    switch (n.node->kind) {
      case PlainList::Kind::Dict: return NodeKind::Dict;
      case PlainList::Kind::Array: return NodeKind::Array;
      case PlainList::Kind::String: return NodeKind::String;
      case PlainList::Kind::Integer: return NodeKind::Integer;
      case PlainList::Kind::Real: return NodeKind::Real;
      case PlainList::Kind::True:
      case PlainList::Kind::False: return NodeKind::Boolean;
      case PlainList::Kind::Data: return NodeKind::Data;
      case PlainList::Kind::Key: return NodeKind::Other;
    }
    return NodeKind::Other;
  }
  static bool boolean(Node n) { return n.node->kind == PlainList::Kind::True; }
  static bool integerBits(Node n, uint64_t& bits) {
    bits = n.node->number.integer;
    return true;
  }
  static bool real(Node n, double& value) {
    value = n.node->number.real;
    return true;
  }
  static const char* stringBytes(Node n, size_t& length) {
    const std::string_view text = n.list->text(*n.node);
    length = text.size();
    return text.data();
  }
  static const char* dataBytes(Node n, uint64_t& length) {
    const std::string_view bytes = n.list->text(*n.node);
    length = bytes.size();
    return bytes.data();
  }
  // Keys as plistKeyText reads them: the text has no NUL, so a key is read
  // exactly when it is within `limit` bytes.
  template <class V>
  static void forEachEntry(Node n, size_t limit, V&& visit) {
    const PlainList& list = *n.list;
    for (uint32_t i = 0; i + 1 < n.node->count; i += 2) {
      const std::string_view key = list.text(list.node(list.link(n.node->first + i)));
      const bool keyRead = key.size() <= limit;
      visit(keyRead ? key : std::string_view(), keyRead, Node{&list, &list.node(list.link(n.node->first + i + 1))});
    }
  }
  template <class V>
  static void forEachElementFromLast(Node n, V&& visit) {
    const PlainList& list = *n.list;
    for (uint32_t i = n.node->count; i-- > 0;) visit(Node{&list, &list.node(list.link(n.node->first + i))});
  }
};

}  // namespace

void plainListTree(const PlainList& list, QMap<QString, DeviceInfos>& map) {
  valuetree::Converter<PlainAccess>::dictionaryAt(PlainAccess::Node{&list, &list.root()}, map, 1);
}
