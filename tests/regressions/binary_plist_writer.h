// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Writes binary property lists object by object, so tests can build what no
// ordinary writer would: shared references, deep chains, NUL bytes in keys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A binary property list written object by object. Objects are ASCII strings
// (any bytes, NULs included), unsigned integers and dictionaries of earlier
// objects; references are 4 bytes wide, so there may be millions.
class BinaryPlist {
 public:
  size_t text(const std::string& bytes) {
    std::string o = marker(0x50, bytes.size());
    return add(o + bytes);
  }
  // A UTF-16 string of the given code units, U+0000 included.
  size_t unicode(const std::u16string& units) {
    std::string o = marker(0x60, units.size());
    for (char16_t u : units) {
      o.push_back(static_cast<char>(u >> 8));
      o.push_back(static_cast<char>(u & 0xFF));
    }
    return add(o);
  }
  size_t number(uint32_t value) {
    std::string o(1, static_cast<char>(0x12));
    for (int shift = 24; shift >= 0; shift -= 8) o.push_back(static_cast<char>(value >> shift));
    return add(o);
  }
  size_t array(const std::vector<size_t>& elements) {
    std::string o = marker(0xA0, elements.size());
    for (size_t e : elements) o += ref(e);
    return add(o);
  }
  size_t dict(const std::vector<std::pair<size_t, size_t>>& entries) {
    std::string o = marker(0xD0, entries.size());
    for (const auto& e : entries) o += ref(e.first);
    for (const auto& e : entries) o += ref(e.second);
    return add(o);
  }
  // An object written as given, marker and body, for what the typed writers
  // above do not write (nulls, reals, UIDs, sets, wide integers); a
  // reference in it is ref(index).
  size_t raw(const std::string& object) { return add(object); }
  static std::string ref(size_t index) { return wide(index, 4); }
  // The whole list with `top` as its root.
  std::string bytes(size_t top) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& o : m_objects) {
      offsets.push_back(out.size());
      out += o;
    }
    const uint64_t tableAt = out.size();
    for (uint64_t at : offsets) out += wide(at, 8);
    out += std::string(6, '\0');
    out.push_back(8);  // offset size
    out.push_back(4);  // reference size
    out += wide(m_objects.size(), 8) + wide(top, 8) + wide(tableAt, 8);
    return out;
  }

 private:
  static std::string wide(uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  }
  static std::string marker(unsigned char kind, size_t count) {
    if (count < 15) return std::string(1, static_cast<char>(kind | count));
    return std::string(1, static_cast<char>(kind | 0x0F)) + std::string(1, static_cast<char>(0x13)) + wide(count, 8);
  }
  size_t add(const std::string& object) {
    m_objects.push_back(object);
    return m_objects.size() - 1;
  }
  std::vector<std::string> m_objects;
};

}  // namespace testsupport
