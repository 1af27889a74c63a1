// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader of plain XML description lists.
//
// What it accepts, and why libplist 2.2.0 (src/xplist.c, src/base64.c,
// src/plist.c) reads each the same way:
//
// - White space is space, tab, CR and LF, as libplist's parse_skip_ws; it
//   may stand between any two elements and around the document.
// - Before <plist version="1.0">, optionally the declaration
//   <?xml version="1.0" encoding="UTF-8"?> and then one of the two DOCTYPE
//   lines Apple's writers put there (with "Apple" or "Apple Computer"):
//   libplist skips both. No other declaration, comment or instruction.
// - The root is a dictionary, <dict>...</dict> or <dict/>; then </plist>
//   and nothing but white space. (libplist stops at the root's end and
//   never reads further; the reader asks more, never less.)
// - Tags are exactly <dict> </dict> <dict/> <array> </array> <array/> <key>
//   <string> <integer> <real> <true/> <false/> <data> and their closings,
//   with no attribute and no white space inside: each is what libplist
//   reads as that element. A dictionary holds <key> and a value in turn,
//   nothing else. An array holds values, and a <key> there is a string
//   element: libplist takes a key as a dictionary's key only when its
//   parent is a dictionary, and as a string otherwise (a real classic's
//   ImageSpecifications array holds such keys). A second key in a row in
//   a dictionary, which libplist would also take as a string, is declined.
// - Keys and strings are the bytes between the tags as they are, with no
//   '&' (entities are libplist's to decode), no '<' and no NUL: libplist
//   then copies exactly these bytes. A string longer than the one limit
//   for texts is declined, so that libplist's path refuses it with its log
//   line; a key of any length is taken (the converter reads a long one as
//   the empty text either way). <string></string> is the empty text;
//   <string/> is declined.
// - No key twice in one dictionary: libplist would put the later value in
//   the earlier one's place.
// - An integer is -?(0|[1-9][0-9]*) within 64 bits of magnitude: libplist
//   reads the digits with strtoull after the sign (base 0, so no leading
//   zero: that would be octal) and negates them in 64 bits for '-', which
//   is what the reader keeps. Nothing else, not even white space.
// - A real is -?[0-9]+(.[0-9]+)?([eE][-+]?[0-9]+)? of at most 64 bytes:
//   libplist reads it with atof, the reader with strtod of a NUL-terminated
//   copy, which is atof's own reading, locale and all (the '<' after the
//   number ends it in libplist's buffer as the NUL does in the copy).
// - Data is base64 that is canonical once white space is removed: whole
//   groups of four, '=' only as the padding of the last, no bits set past
//   the last byte, not empty. libplist's decoder skips the same white space
//   and decodes such a text to the same bytes (and its empty data holds no
//   buffer at all, which the reader leaves to it).
// - Containers nest at most kMaxDepth levels, empty ones included.
#include "diskmode/plain_list.h"

#include <plistgate/text_limit.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char kDoctype[] =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
const char kOlderDoctype[] =
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
const char kPlistOpen[] = "<plist version=\"1.0\">";

// The value of a base64 character, -1 for '=' and -2 for any other byte.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return c == '=' ? -1 : -2;
}

}  // namespace

class PlainList::Parser {
 public:
  Parser(PlainList& list, const char* text, size_t length) : m_list(list), m_at(text), m_end(text + length) {}

  bool document(uint32_t& root) {
    spaces();
    if (literal(kDeclaration)) spaces();
    if (literal(kDoctype) || literal(kOlderDoctype)) spaces();
    if (!literal(kPlistOpen)) return false;
    spaces();
    if (!value(0, root) || m_list.m_nodes[root].kind != Kind::Dict) return false;
    spaces();
    if (!literal("</plist>")) return false;
    spaces();
    return m_at == m_end;
  }

 private:
  template <size_t N>
  bool literal(const char (&text)[N]) {
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(m_end - m_at) < n || std::memcmp(m_at, text, n) != 0) return false;
    m_at += n;
    return true;
  }

  void spaces() {
    while (m_at < m_end && isSpace(*m_at)) ++m_at;
  }

  uint32_t add(const Node& node) {
    m_list.m_nodes.push_back(node);
    return static_cast<uint32_t>(m_list.m_nodes.size() - 1);
  }

  // The bytes up to the next '<', which must begin `close`; none may be an
  // '&' or a NUL.
  template <size_t N>
  bool textUpTo(const char (&close)[N], const char*& begin, size_t& length) {
    begin = m_at;
    const char* lt = static_cast<const char*>(std::memchr(m_at, '<', static_cast<size_t>(m_end - m_at)));
    if (!lt) return false;
    length = static_cast<size_t>(lt - begin);
    if (std::memchr(begin, '&', length) || std::memchr(begin, '\0', length)) return false;
    m_at = lt;
    return literal(close);
  }

  // The text of a <key> or <string> whose opening tag was read, as a node
  // of `kind`: a dictionary's key (Key), or a string (String).
  bool text(bool keyTag, Kind kind, uint32_t& index) {
    const char* begin = nullptr;
    size_t length = 0;
    if (keyTag ? !textUpTo("</key>", begin, length) : !textUpTo("</string>", begin, length)) return false;
    if (kind == Kind::String && length > plistgate::kMaxTextBytes) return false;
    Node node{kind};
    node.first = static_cast<uint32_t>(begin - m_list.m_text);
    node.count = static_cast<uint32_t>(length);
    index = add(node);
    return true;
  }

  bool integer(uint32_t& index) {
    const char* digits = nullptr;
    size_t length = 0;
    if (!textUpTo("</integer>", digits, length)) return false;
    const char* const end = digits + length;
    const bool negative = digits < end && *digits == '-';
    if (negative) ++digits;
    if (digits == end || (*digits == '0' && end - digits > 1)) return false;
    uint64_t magnitude = 0;
    for (const char* c = digits; c < end; ++c) {
      if (!isDigit(*c)) return false;
      const uint64_t digit = static_cast<uint64_t>(*c - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) return false;  // beyond what strtoull reads exactly
      magnitude = magnitude * 10 + digit;
    }
    Node node{Kind::Integer};
    node.number.integer = negative ? 0 - magnitude : magnitude;
    index = add(node);
    return true;
  }

  bool real(uint32_t& index) {
    const char* begin = nullptr;
    size_t length = 0;
    if (!textUpTo("</real>", begin, length)) return false;
    char copy[65];
    if (length == 0 || length >= sizeof copy) return false;
    const char* c = begin;
    const char* const end = begin + length;
    const auto digits = [&] {
      const char* first = c;
      while (c < end && isDigit(*c)) ++c;
      return c > first;
    };
    if (*c == '-') ++c;
    if (!digits()) return false;
    if (c < end && *c == '.') {
      ++c;
      if (!digits()) return false;
    }
    if (c < end && (*c == 'e' || *c == 'E')) {
      ++c;
      if (c < end && (*c == '-' || *c == '+')) ++c;
      if (!digits()) return false;
    }
    if (c != end) return false;
    std::memcpy(copy, begin, length);
    copy[length] = '\0';
    Node node{Kind::Real};
    node.number.real = std::strtod(copy, nullptr);
    index = add(node);
    return true;
  }

  bool data(uint32_t& index) {
    const char* begin = nullptr;
    size_t length = 0;
    if (!textUpTo("</data>", begin, length)) return false;
    std::string& out = m_list.m_data;
    const size_t first = out.size();
    uint32_t group = 0;
    unsigned filled = 0;  // sextets in `group`
    unsigned padding = 0;
    for (const char* c = begin; c < begin + length; ++c) {
      if (isSpace(*c)) continue;
      const int value = sextet(*c);
      if (value == -2) return false;
      if (value == -1) {
        // '=' pads the last group only: after two or three sextets of it.
        if (filled + padding < 2) return false;
        ++padding;
        if (filled + padding > 4) return false;
        continue;
      }
      if (padding > 0) return false;  // a sextet after padding
      group = (group << 6) | static_cast<uint32_t>(value);
      if (++filled == 4) {
        out.push_back(static_cast<char>(group >> 16));
        out.push_back(static_cast<char>(group >> 8));
        out.push_back(static_cast<char>(group));
        group = 0;
        filled = 0;
      }
    }
    if (padding > 0) {
      if (filled + padding != 4) return false;
      // The bits past the last byte must be zero, or encoding the bytes
      // again would not give this text.
      if (filled == 2) {
        if (group & 0xF) return false;
        out.push_back(static_cast<char>(group >> 4));
      } else {
        if (group & 0x3) return false;
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
      }
    } else if (filled != 0) {
      return false;  // not whole groups
    }
    if (out.size() == first) return false;  // empty: libplist keeps no buffer
    Node node{Kind::Data};
    node.first = static_cast<uint32_t>(first);
    node.count = static_cast<uint32_t>(out.size() - first);
    index = add(node);
    return true;
  }

  // No key twice among a dictionary's entries at m_pending[mark...].
  bool keysDistinct(size_t mark) {
    std::vector<std::string_view>& keys = m_list.m_keys;
    keys.clear();
    for (size_t i = mark; i < m_list.m_pending.size(); i += 2)
      keys.push_back(m_list.text(m_list.m_nodes[m_list.m_pending[i]]));
    if (keys.size() <= 16) {
      for (size_t i = 1; i < keys.size(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (keys[i] == keys[j]) return false;
      return true;
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  }

  // The entries of a container whose opening tag was read, up to its
  // closing tag; `depth` is the container's own level.
  bool container(Kind kind, unsigned depth, uint32_t& index) {
    std::vector<uint32_t>& pending = m_list.m_pending;
    const size_t mark = pending.size();
    for (;;) {
      spaces();
      if (kind == Kind::Dict ? literal("</dict>") : literal("</array>")) break;
      uint32_t child = 0;
      if (kind == Kind::Dict) {
        if (!literal("<key>") || !text(true, Kind::Key, child)) return false;
        pending.push_back(child);
        spaces();
      }
      if (!value(depth, child, kind == Kind::Array)) return false;
      pending.push_back(child);
    }
    if (kind == Kind::Dict && !keysDistinct(mark)) return false;
    Node node{kind};
    node.first = static_cast<uint32_t>(m_list.m_links.size());
    node.count = static_cast<uint32_t>(pending.size() - mark);
    m_list.m_links.insert(m_list.m_links.end(), pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    pending.resize(mark);
    index = add(node);
    return true;
  }

  // One value of a container at level `depth` (0 for the root); `inArray`
  // for an array's element.
  bool value(unsigned depth, uint32_t& index, bool inArray = false) {
    if (m_at + 1 >= m_end || *m_at != '<') return false;
    switch (m_at[1]) {
      case 'k':
        return inArray && literal("<key>") && text(true, Kind::String, index);
      case 'd':
        if (literal("<dict>")) return depth + 1 <= kMaxDepth && container(Kind::Dict, depth + 1, index);
        if (literal("<dict/>")) return depth + 1 <= kMaxDepth && empty(Kind::Dict, index);
        if (literal("<data>")) return data(index);
        return false;
      case 'a':
        if (literal("<array>")) return depth + 1 <= kMaxDepth && container(Kind::Array, depth + 1, index);
        if (literal("<array/>")) return depth + 1 <= kMaxDepth && empty(Kind::Array, index);
        return false;
      case 's':
        return literal("<string>") && text(false, Kind::String, index);
      case 'i':
        return literal("<integer>") && integer(index);
      case 'r':
        return literal("<real>") && real(index);
      case 't':
        return literal("<true/>") && (index = add(Node{Kind::True}), true);
      case 'f':
        return literal("<false/>") && (index = add(Node{Kind::False}), true);
      default:
        return false;
    }
  }

  bool empty(Kind kind, uint32_t& index) {
    Node node{kind};
    node.first = static_cast<uint32_t>(m_list.m_links.size());
    index = add(node);
    return true;
  }

  PlainList& m_list;
  const char* m_at;
  const char* const m_end;
};

bool PlainList::read(const char* text, size_t length) {
  m_text = text;
  m_nodes.clear();
  m_links.clear();
  m_pending.clear();
  m_data.clear();
  m_root = 0;
  // Offsets are 32 bits; every source's cap is far below.
  if (!text || length == 0 || length > UINT32_MAX) return false;
  Parser parser(*this, text, length);
  if (parser.document(m_root)) return true;
  m_nodes.clear();
  m_links.clear();
  m_pending.clear();
  m_data.clear();
  return false;
}
