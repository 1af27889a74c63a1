// SPDX-License-Identifier: LGPL-2.1-or-later
#include "models/text_index.h"

#include <algorithm>
#include <cstring>

namespace models {

namespace {

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(const char* text, size_t length) {
  std::string key(text, length);
  std::transform(key.begin(), key.end(), key.begin(), foldCase);
  return key;
}

}  // namespace

// Folded bytes, the first in the lowest byte, and the length in the top
// byte, so that every text of up to seven bytes has a key of its own.
uint64_t CaseFoldedIndex::pack(const char* text, size_t length) {
  uint64_t key = uint64_t(length) << 56;
  for (size_t i = 0; i < length; ++i) key |= uint64_t(static_cast<unsigned char>(foldCase(text[i]))) << (8 * i);
  return key;
}

size_t CaseFoldedIndex::slotOf(uint64_t key) const {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift);
}

void CaseFoldedIndex::grow() {
  const std::vector<uint64_t> keys = std::move(m_keys);
  const std::vector<int32_t> rows = std::move(m_rows);
  const size_t slots = keys.empty() ? 16 : keys.size() * 2;
  m_keys.assign(slots, 0);
  m_rows.assign(slots, -1);
  m_shift = 64;
  for (size_t n = slots; n > 1; n >>= 1) --m_shift;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (rows[i] < 0) continue;
    size_t slot = slotOf(keys[i]);
    while (m_rows[slot] >= 0) slot = (slot + 1) & (slots - 1);
    m_keys[slot] = keys[i];
    m_rows[slot] = rows[i];
  }
}

void CaseFoldedIndex::add(const char* text, size_t length, int value) {
  m_longest = std::max(m_longest, length);
  if (length > kPackedBytes) {
    m_longTexts.emplace(folded(text, length), value);  // an earlier equal text stays
    return;
  }
  const uint64_t key = pack(text, length);
  if (findPacked(key)) return;  // an earlier equal text stays
  if ((m_used + 1) * 2 > m_keys.size()) grow();
  size_t slot = slotOf(key);
  while (m_rows[slot] >= 0) slot = (slot + 1) & (m_keys.size() - 1);
  m_keys[slot] = key;
  m_rows[slot] = static_cast<int32_t>(m_values.size());
  m_values.push_back(value);
  ++m_used;
}

const int* CaseFoldedIndex::findPacked(uint64_t key) const {
  if (m_keys.empty()) return nullptr;
  for (size_t slot = slotOf(key); m_rows[slot] >= 0; slot = (slot + 1) & (m_keys.size() - 1))
    if (m_keys[slot] == key) return &m_values[static_cast<size_t>(m_rows[slot])];
  return nullptr;
}

int CaseFoldedIndex::find(const char* text, int missing) const {
  // No row is longer than m_longest, so neither may a match be; looking no
  // further also bounds the work on a long input.
  size_t length = 0;
  while (text[length] != '\0') {
    if (length == m_longest) return missing;
    ++length;
  }
  return find(text, length, missing);
}

int CaseFoldedIndex::find(const char* text, size_t length, int missing) const {
  if (length > m_longest) return missing;
  if (length > kPackedBytes) {
    const auto it = m_longTexts.find(folded(text, length));
    return it == m_longTexts.end() ? missing : it->second;
  }
  const int* value = findPacked(pack(text, length));
  return value ? *value : missing;
}

namespace {

uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t byteAt(const char* p, size_t i) { return static_cast<unsigned char>(p[i]); }

uint64_t lengthsUpTo(size_t length) { return length >= 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1; }

// A table of at least `n` entries, a power of two, and the shift that takes
// the top bits of a 64-bit hash to an index of it.
size_t tableSize(size_t n) {
  size_t size = 16;
  while (size < n) size *= 2;
  return size;
}
int shiftFor(size_t size) {
  int shift = 64;
  for (size_t n = size; n > 1; n >>= 1) --shift;
  return shift;
}

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kPrefixSeed = 0xC2B2AE3D27D4EB4Full;

// The two halves of the 128-bit product, folded: every bit of either word
// reaches the top bits that pick a slot, which a 64-bit product would give
// only to its low bits (texts of a table often differ only in their last
// bytes).
uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}
// Seeds tried for the slots: the first that leaves every text in its home
// slot is kept, or else the one that leaves the farthest nearest. Trying one
// costs a hash per text.
constexpr int kSeedsTried = 1024;

uint64_t seedNumber(int n) {
  uint64_t x = uint64_t(n + 1) * kMultiplier;  // splitmix64
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return (x ^ (x >> 31)) | 1;
}

}  // namespace

// Two words that, with the length, determine a text of up to 16 bytes: from
// eight bytes on, its first and its last eight bytes (which overlap below 16);
// from four, its first and its last four bytes, each twice, so that both
// cases are the same loads at offsets chosen without a branch; below four,
// every byte. Longer texts share a key with the texts of their length that
// begin and end as they do. Only bytes of the text are read.
inline FirstSubstringIndex::Key FirstSubstringIndex::keyOf(const char* text, size_t length) {
  Key key;
  if (__builtin_expect(length - 4 <= 12, 1)) {
    const size_t wide = length >= 8 ? 4 : 0;
    key.head = load32(text) | load32(text + wide) << 32;
    key.tail = load32(text + length - 4 - wide) | load32(text + length - 4) << 32;
  } else if (length > 16) {
    key.head = load64(text);
    key.tail = load64(text + length - 8);
  } else if (length > 0) {
    key.head = byteAt(text, 0) | byteAt(text, length / 2) << 8 | byteAt(text, length - 1) << 16;
  }
  return key;
}

inline uint64_t FirstSubstringIndex::lengthBit(size_t length) {
  return length >= kLongLength ? kLongBit : uint64_t(1) << (length - 1);
}

inline size_t FirstSubstringIndex::homeOf(const Key& key, size_t length, uint64_t seed) const {
  return static_cast<size_t>(mix(key.head ^ length ^ seed, key.tail ^ kMultiplier) >> m_slotShift);
}

// The prefix of a window: its first m_prefixBytes bytes, which every window
// that may be a text has; from four bytes on as two words that overlap.
inline size_t FirstSubstringIndex::prefixBucketOf(const char* text) const {
  const uint64_t prefix = __builtin_expect(m_prefixBytes >= 4, 1)
                              ? load32(text) | load32(text + m_prefixBytes - 4) << 32
                              : byteAt(text, 0) | byteAt(text, m_prefixBytes / 2) << 8 | byteAt(text, m_prefixBytes - 1) << 16;
  return static_cast<size_t>(mix(prefix, kPrefixSeed) >> m_prefixShift);
}

size_t FirstSubstringIndex::reachWith(const std::vector<Row>& rows, const std::vector<size_t>& distinct,
                                      uint64_t seed) const {
  std::vector<bool> used(m_slots.size());
  size_t reach = 0;
  for (size_t i : distinct) {
    const std::string& text = rows[i].text;
    size_t slot = homeOf(keyOf(text.data(), text.size()), text.size(), seed);
    size_t distance = 0;
    for (; used[slot]; slot = (slot + 1) & (m_slots.size() - 1)) ++distance;
    used[slot] = true;
    reach = std::max(reach, distance);
  }
  return reach;
}

FirstSubstringIndex::FirstSubstringIndex(const std::vector<Row>& rows) {
  std::vector<size_t> distinct;  // the first row of each non-empty text
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& text = rows[i].text;
    m_texts.push_back(text);
    m_values.push_back(rows[i].value);
    if (text.empty()) {
      m_emptyRow = std::min(m_emptyRow, static_cast<int32_t>(i));
      continue;
    }
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) {
      repeated = repeated || rows[j].text == text;
      if (rows[j].text.find(text) != std::string::npos || text.find(rows[j].text) != std::string::npos)
        m_disjoint = false;
    }
    if (!repeated) distinct.push_back(i);  // an earlier equal text stays
    m_shortest = std::min(m_shortest, text.size());
    if (text.size() >= kLongLength &&
        std::find(m_longLengths.begin(), m_longLengths.end(), text.size()) == m_longLengths.end())
      m_longLengths.push_back(text.size());
  }
  if (m_emptyRow != kNoRow) m_disjoint = false;
  m_prefixBytes = std::min<size_t>(m_shortest, 8);

  m_prefixLengths.assign(tableSize(distinct.size() * 4), 0);
  m_prefixShift = shiftFor(m_prefixLengths.size());
  for (size_t i : distinct) {
    const std::string& text = rows[i].text;
    const uint64_t bit = lengthBit(text.size());
    m_beginsText[static_cast<unsigned char>(text.front())] = true;
    m_lengthsEndingWith[static_cast<unsigned char>(text.back())] |= bit;
    m_prefixLengths[prefixBucketOf(text.data())] |= bit;
  }

  m_slots.resize(tableSize(distinct.size() * 4));
  m_slotMask = m_slots.size() - 1;
  m_slotShift = shiftFor(m_slots.size());
  m_reach = SIZE_MAX;
  for (int n = 0; n < kSeedsTried && m_reach != 0; ++n) {
    const size_t reach = reachWith(rows, distinct, seedNumber(n));
    if (reach < m_reach) {
      m_reach = reach;
      m_seed = seedNumber(n);
    }
  }
  for (size_t i : distinct) {
    const std::string& text = rows[i].text;
    const Key key = keyOf(text.data(), text.size());
    size_t slot = homeOf(key, text.size(), m_seed);
    while (m_slots[slot].length != 0) slot = (slot + 1) & (m_slots.size() - 1);
    m_slots[slot] = Slot{key.head, key.tail, static_cast<uint32_t>(text.size()), static_cast<int32_t>(i), rows[i].value};
  }
}

inline const FirstSubstringIndex::Slot* FirstSubstringIndex::lookUp(const char* text, size_t length) const {
  const Key key = keyOf(text, length);
  size_t slot = homeOf(key, length, m_seed);
  for (size_t distance = 0;; ++distance, slot = (slot + 1) & m_slotMask) {
    const Slot& s = m_slots[slot];
    if (((s.head ^ key.head) | (s.tail ^ key.tail) | (s.length ^ length)) == 0 &&
        (length <= 16 || std::memcmp(m_texts[static_cast<size_t>(s.row)].data(), text, length) == 0))
      return &s;
    if (distance == m_reach) return nullptr;
  }
}

int32_t FirstSubstringIndex::firstLongAt(const char* text, size_t available) const {
  int32_t first = kNoRow;
  for (size_t length : m_longLengths)
    if (length <= available && (m_lengthsEndingWith[static_cast<unsigned char>(text[length - 1])] & kLongBit))
      if (const Slot* slot = lookUp(text, length)) first = std::min(first, slot->row);
  return first;
}

int FirstSubstringIndex::find(const char* input, int missing) const {
  const size_t length = std::strlen(input);
  int32_t first = m_emptyRow;
  for (size_t position = 0; position + m_shortest <= length; ++position) {
    const char* text = input + position;
    if (!m_beginsText[static_cast<unsigned char>(*text)]) continue;
    const size_t available = length - position;
    uint64_t lengths = m_prefixLengths[prefixBucketOf(text)] & lengthsUpTo(available);
    if (lengths & kLongBit) {
      lengths &= ~kLongBit;
      first = std::min(first, firstLongAt(text, available));
    }
    for (; lengths != 0; lengths &= lengths - 1) {
      const size_t textLength = static_cast<size_t>(__builtin_ctzll(lengths)) + 1;
      if (!(m_lengthsEndingWith[static_cast<unsigned char>(text[textLength - 1])] & lengths & -lengths)) continue;
      const Slot* slot = lookUp(text, textLength);
      if (!slot) continue;
      // The input itself is a text; it holds no other when no text occurs
      // inside another.
      if (m_disjoint && textLength == length) return slot->value;
      first = std::min(first, slot->row);
    }
  }
  return first == kNoRow ? missing : m_values[static_cast<size_t>(first)];
}

}  // namespace models
