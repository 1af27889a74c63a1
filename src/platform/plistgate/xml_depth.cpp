// SPDX-License-Identifier: LGPL-2.1-or-later
// The nesting pre-scan of XML property lists.
//
// The scan must never see less nesting than libplist builds, so it reads
// markup with libplist 2.2's own rules rather than the XML standard's where
// they differ: a processing instruction ends at the first "?>" outside double
// quotes, a comment at the first "-->", a CDATA section at the first "]]>", a
// DOCTYPE declaration at the first '>' outside quotes or, with an internal
// subset, at the first "]>" outside quotes; a tag's name ends at white space,
// '<' or '>' and is read up to a NUL byte, the tag itself at the first '>'
// outside quotes, and a '/' just before that '>' makes it empty. Tags inside
// comments, CDATA, PIs and DOCTYPE count for nothing. Where libplist would
// stop with an error (an unterminated construct, a tag without '>', a stray
// closing tag) the scan refuses the text, since nothing after that point
// could be read anyway. One pass, no allocation.
#include "xml_depth.h"

#include <cstring>

namespace plistgate {
namespace detail {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool startsWith(const char* at, const char* end, const char* literal, size_t n) {
  return static_cast<size_t>(end - at) >= n && std::memcmp(at, literal, n) == 0;
}

// The first `literal` at or after `at`, quotes meaning nothing; null if none.
const char* findPlain(const char* at, const char* end, const char* literal, size_t n) {
  while (at < end) {
    const char* first = static_cast<const char*>(std::memchr(at, literal[0], static_cast<size_t>(end - at)));
    if (!first || static_cast<size_t>(end - first) < n) return nullptr;
    if (std::memcmp(first, literal, n) == 0) return first;
    at = first + 1;
  }
  return nullptr;
}

// Past a double-quoted stretch that starts at `quote`; null when unclosed.
const char* pastQuoted(const char* quote, const char* end) {
  const char* close = static_cast<const char*>(std::memchr(quote + 1, '"', static_cast<size_t>(end - quote - 1)));
  return close ? close + 1 : nullptr;
}

// The first `literal` at or after `at` outside double quotes; null if none.
const char* findOutsideQuotes(const char* at, const char* end, const char* literal, size_t n) {
  while (at && at < end) {
    if (startsWith(at, end, literal, n)) return at;
    at = *at == '"' ? pastQuoted(at, end) : at + 1;
  }
  return nullptr;
}

// The first of the characters `set` at or after `at` outside double quotes.
const char* findAnyOutsideQuotes(const char* at, const char* end, const char* set) {
  while (at && at < end) {
    if (*at == '"') {
      at = pastQuoted(at, end);
      continue;
    }
    if (std::strchr(set, *at) && *at != '\0') return at;
    ++at;
  }
  return nullptr;
}

bool nameIs(const char* name, size_t length, const char* literal) {
  const size_t n = std::strlen(literal);
  return length == n && std::memcmp(name, literal, n) == 0;
}

}  // namespace

Verdict checkXmlDepth(const char* text, size_t length, unsigned maxDepth, std::string& reason) {
  const char* const end = text + length;
  const auto malformed = [&](const char* what, const char* at) {
    reason = std::string(what) + " at byte " + std::to_string(at - text);
    return Verdict::Malformed;
  };
  unsigned depth = 0;
  const char* at = text;
  while (at < end) {
    const char* open = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(end - at)));
    if (!open) break;
    const char* m = open + 1;
    if (m >= end) return malformed("a '<' at the end of the text", open);
    if (*m == '?') {
      const char* close = findOutsideQuotes(m, end, "?>", 2);
      if (!close) return malformed("an unterminated processing instruction", open);
      at = close + 2;
      continue;
    }
    if (*m == '!') {
      if (startsWith(m + 1, end, "--", 2)) {
        const char* close = findPlain(m + 3, end, "-->", 3);
        if (!close) return malformed("an unterminated comment", open);
        at = close + 3;
      } else if (startsWith(m + 1, end, "[CDATA[", 7)) {
        const char* close = findPlain(m + 8, end, "]]>", 3);
        if (!close) return malformed("an unterminated CDATA section", open);
        at = close + 3;
      } else if (startsWith(m + 1, end, "DOCTYPE", 7)) {
        const char* stop = findAnyOutsideQuotes(m + 8, end, "[>");
        if (stop && *stop == '[') {
          stop = findOutsideQuotes(stop, end, "]>", 2);
          if (stop) ++stop;
        }
        if (!stop) return malformed("an unterminated DOCTYPE declaration", open);
        at = stop + 1;
      } else {
        return malformed("an unknown <! declaration", open);
      }
      continue;
    }
    // A tag: its name, then everything up to its '>'.
    // The name is read up to its first NUL, found in the same pass.
    const char* nameEnd = m;
    const char* nul = nullptr;
    for (; nameEnd < end && !isSpace(*nameEnd) && *nameEnd != '<' && *nameEnd != '>'; ++nameEnd)
      if (*nameEnd == '\0' && !nul) nul = nameEnd;
    const char* close = nameEnd < end && *nameEnd == '>' ? nameEnd : findAnyOutsideQuotes(nameEnd, end, "<>");
    if (!close || *close != '>') return malformed("a tag without its '>'", open);
    size_t nameLength = static_cast<size_t>((nul ? nul : nameEnd) - m);
    const bool empty = close[-1] == '/' && close - 1 > m;
    if (empty && static_cast<size_t>(close - 1 - m) < nameLength) nameLength = static_cast<size_t>(close - 1 - m);
    at = close + 1;
    if (*m == '/') {
      if (nameIs(m, nameLength, "/dict") || nameIs(m, nameLength, "/array")) {
        if (depth == 0) return malformed("a closing tag without its container", open);
        --depth;
      }
    } else if (nameIs(m, nameLength, "dict") || nameIs(m, nameLength, "array")) {
      // An empty container is a level of the tree too, though it closes at once.
      if (depth + 1 > maxDepth) {
        reason = "containers nest deeper than " + std::to_string(maxDepth) + " levels at byte " +
                 std::to_string(open - text);
        return Verdict::TooDeep;
      }
      if (!empty) ++depth;
    }
  }
  return Verdict::Accepted;
}

}  // namespace detail
}  // namespace plistgate
