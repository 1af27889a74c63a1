// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A reader of the plain XML property lists an iPod writes as its
// description (SysInfoExtended, and the same list served over SCSI), for
// the usual case without building a libplist tree. It reads a strict subset
// of the XML form, what Apple's writer produces, into a compact tree of its
// own, and declines everything else: the caller then reads the text through
// libplist as before. Whatever it accepts, libplist 2.2.0 parses into a tree
// with the same types, texts, numbers, data bytes and entry order (the rules
// are at the top of plain_list.cpp, each checked against libplist's parser).
//
// It reads only bytes the parsing gate admitted for their source
// (plistgate::admit): it is no gate of its own.
//
// The tree borrows the text: the bytes must outlive it. One reader is
// reused from text to text (read() keeps its storage); not thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PlainList {
 public:
  enum class Kind : uint8_t { Dict, Array, Key, String, Integer, Real, True, False, Data };

  struct Node {
    Kind kind;
    // Key, String: the text's bytes in the input; Data: the decoded bytes
    // in the reader's own storage; Dict, Array: the children's indices in
    // links (a dictionary's are key, value, key, value...).
    uint32_t first = 0;
    uint32_t count = 0;
    union {
      uint64_t integer;  // an Integer's 64 bits, as libplist keeps them
      double real;       // a Real's value
    } number{};
  };

  // Containers nested deeper than this are declined; the root is level 1.
  // Real description files nest fewer than 10 levels.
  static constexpr unsigned kMaxDepth = 32;

  // Reads `text` (no NUL byte in it; the reader declines one) as a list
  // whose root is a dictionary. True when it is within the subset; false
  // ("not mine") otherwise, and the tree is then empty.
  bool read(const char* text, size_t length);

  // Valid after a read() that gave true.
  const Node& root() const { return m_nodes[m_root]; }
  const Node& node(uint32_t index) const { return m_nodes[index]; }
  uint32_t link(uint32_t at) const { return m_links[at]; }
  // A Key's or String's text, a Data's bytes.
  std::string_view text(const Node& node) const {
    const char* base = node.kind == Kind::Data ? m_data.data() : m_text;
    return std::string_view(base + node.first, node.count);
  }

 private:
  class Parser;
  friend class Parser;

  const char* m_text = nullptr;
  std::vector<Node> m_nodes;
  std::vector<uint32_t> m_links;
  std::vector<uint32_t> m_pending;  // children of the containers being read
  std::vector<std::string_view> m_keys;  // a dictionary's keys, while they are compared
  std::string m_data;
  uint32_t m_root = 0;
};
