// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a binary list the gate accepted in place. Every object reached
// from the root was read by the gate's walk, which checked its offset, its
// length and its references, so these reads stay inside the list; a
// dictionary's references are its keys and then its values.
#include "plistgate/binary_list.h"

#include "admission.h"
#include "binary_shape.h"

#include <cstring>

namespace plistgate {

namespace {

// libplist 2.2's conversion of UTF-16 (big-endian units) to UTF-8, kept to
// the byte: a lead surrogate is remembered until a trail surrogate
// completes it (characters between them are written as they come), a lead
// after a lead drops both, and a trail with no lead is dropped. Stops at the first NUL, where libplist's C text ends.
bool utf16Text(const unsigned char* units, uint64_t count, std::string& out, size_t limit) {
  out.clear();
  bool lead = false;
  uint32_t w = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t wc = static_cast<uint16_t>(units[2 * i] << 8 | units[2 * i + 1]);
    char bytes[4];
    size_t n = 0;
    if (wc >= 0xD800 && wc <= 0xDBFF) {
      if (!lead) {
        lead = true;
        w = 0x010000 + ((wc & 0x3FF) << 10);
      } else {
        lead = false;
      }
    } else if (wc >= 0xDC00 && wc <= 0xDFFF) {
      if (lead) {
        lead = false;
        w = w | (wc & 0x3FF);
        bytes[n++] = static_cast<char>(0xF0 + ((w >> 18) & 0x7));
        bytes[n++] = static_cast<char>(0x80 + ((w >> 12) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 + ((w >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 + (w & 0x3F));
      }
    } else if (wc >= 0x800) {
      bytes[n++] = static_cast<char>(0xE0 + ((wc >> 12) & 0xF));
      bytes[n++] = static_cast<char>(0x80 + ((wc >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 + (wc & 0x3F));
    } else if (wc >= 0x80) {
      bytes[n++] = static_cast<char>(0xC0 + ((wc >> 6) & 0x1F));
      bytes[n++] = static_cast<char>(0x80 + (wc & 0x3F));
    } else {
      if (wc == 0) break;
      bytes[n++] = static_cast<char>(wc);
    }
    if (out.size() + n > limit) {
      out.clear();
      return false;
    }
    out.append(bytes, n);
  }
  return true;
}

}  // namespace

BinaryObject::BinaryObject(const detail::BinaryLayout* list, uint64_t index) : m_list(list) {
  const uint64_t at = detail::bigEndian(list->data + list->tableAt + index * list->offsetSize, list->offsetSize);
  detail::ObjectHead head;
  detail::readObjectHead(list->data, list->tableAt, at, head);  // accepted by the gate's walk
  m_body = head.body;
  m_count = head.count;
  m_type = static_cast<uint8_t>(head.type);
  m_low = static_cast<uint8_t>(head.low);
}

plist_type BinaryObject::type() const {
  switch (m_type) {
    case 0x0: return PLIST_BOOLEAN;  // a valid list holds no null
    case 0x1: return PLIST_UINT;
    case 0x2: return PLIST_REAL;
    case 0x3: return PLIST_DATE;
    case 0x4: return PLIST_DATA;
    case 0x5:
    case 0x6: return PLIST_STRING;
    case 0x8: return PLIST_UID;
    case 0xA:
    case 0xC: return PLIST_ARRAY;
    case 0xD: return PLIST_DICT;
    default: return PLIST_NONE;
  }
}

bool BinaryObject::uintValue(uint64_t& value) const {
  if (m_type != 0x1) return false;
  const unsigned char* at = m_list->data + m_body;
  value = m_low <= 3 ? detail::bigEndian(at, 1u << m_low) : detail::bigEndian(at + 8, 8);
  return true;
}

bool BinaryObject::text(std::string& text, size_t limit) const {
  text.clear();
  const unsigned char* at = m_list ? m_list->data + m_body : nullptr;
  if (m_type == 0x6) return utf16Text(at, m_count, text, limit);
  if (m_type != 0x5) return false;
  const void* nul = std::memchr(at, 0, static_cast<size_t>(m_count));
  const size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - at) : m_count;
  if (length > limit) return false;
  text.assign(reinterpret_cast<const char*>(at), length);
  return true;
}

uint64_t BinaryObject::size() const { return m_type == 0xA || m_type == 0xC || m_type == 0xD ? m_count : 0; }

BinaryObject BinaryObject::key(uint64_t i) const {
  if (m_type != 0xD || i >= m_count) return BinaryObject();
  return BinaryObject(m_list, detail::bigEndian(m_list->data + m_body + i * m_list->refSize, m_list->refSize));
}

BinaryObject BinaryObject::value(uint64_t i) const {
  if (i >= size()) return BinaryObject();
  const uint64_t slot = m_type == 0xD ? m_count + i : i;
  return BinaryObject(m_list, detail::bigEndian(m_list->data + m_body + slot * m_list->refSize, m_list->refSize));
}

BinaryObject BinaryObject::find(const char* key) const {
  if (m_type != 0xD || !key) return BinaryObject();
  const size_t length = std::strlen(key);
  std::string text;
  for (uint64_t i = 0; i < m_count; ++i)
    if (this->key(i).text(text, length) && text.size() == length && std::memcmp(text.data(), key, length) == 0)
      return value(i);
  return BinaryObject();
}

BinaryList::BinaryList(const char* bytes, size_t length, Source source) {
  bool buildable = false;
  m_verdict = detail::admit(bytes, length, source, &buildable);
  if (m_verdict != Verdict::Accepted) return;
  m_form = formOf(bytes, length);
  if (m_form != Form::Binary || !buildable) return;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
  const detail::Trailer trailer = detail::readTrailer(data, length);
  m_layout.data = data;
  m_layout.tableAt = trailer.tableAt;
  m_layout.offsetSize = trailer.offsetSize;
  m_layout.refSize = trailer.refSize;
  m_root = trailer.root;
  m_valid = true;
}

BinaryObject BinaryList::root() const { return m_valid ? BinaryObject(&m_layout, m_root) : BinaryObject(); }

}  // namespace plistgate
