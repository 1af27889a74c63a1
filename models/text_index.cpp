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

uint64_t lengthsUpTo(size_t length) { return length >= 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1; }

}  // namespace

// Two words that, with the length, determine a text of 4 to 16 bytes: four
// four-byte windows spread evenly from its first to its last byte, which
// overlap and so cover every byte. Shorter texts take their first, middle
// and last byte; longer ones their first and last eight bytes, and are
// confirmed byte by byte. Only bytes of the text are read.
inline FirstSubstringIndex::Key FirstSubstringIndex::keyOf(const char* text, size_t length) {
  Key key;
  key.length = length;
  if (__builtin_expect(length >= 4 && length <= 16, 1)) {
    const size_t step = length - 4;
    key.head = load32(text) | load32(text + step / 3) << 32;
    key.tail = load32(text + 2 * step / 3) | load32(text + step) << 32;
  } else if (length > 16) {
    key.head = load64(text);
    key.tail = load64(text + length - 8);
  } else if (length > 0) {
    const auto byte = [text](size_t i) { return uint64_t(static_cast<unsigned char>(text[i])); };
    key.head = byte(0) | byte(length / 2) << 8 | byte(length - 1) << 16;
  }
  return key;
}

inline size_t FirstSubstringIndex::slotOf(const Key& key) const {
  const uint64_t mixed = key.head ^ ((key.tail << 29) | (key.tail >> 35)) ^ key.length;
  return static_cast<size_t>((mixed * 0x9E3779B97F4A7C15ull) >> m_shift);
}

FirstSubstringIndex::FirstSubstringIndex(const std::vector<Row>& rows) {
  size_t slots = 16;
  while (slots < rows.size() * 4) slots *= 2;
  m_slots.assign(slots, Slot{});
  for (size_t n = slots; n > 1; n >>= 1) --m_shift;

  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& text = rows[i].text;
    const int32_t row = static_cast<int32_t>(i);
    m_texts.push_back(text);
    m_values.push_back(rows[i].value);
    if (text.empty()) {
      m_emptyRow = std::min(m_emptyRow, row);
      continue;
    }
    for (size_t j = 0; j < i; ++j)
      if (rows[j].text.find(text) != std::string::npos || text.find(rows[j].text) != std::string::npos)
        m_disjoint = false;
    m_shortest = std::min(m_shortest, text.size());
    const size_t bit = std::min(text.size(), kLongLength) - 1;
    m_lengthsFrom[static_cast<unsigned char>(text[0])] |= uint64_t(1) << bit;
    if (text.size() >= kLongLength &&
        std::find(m_longLengths.begin(), m_longLengths.end(), text.size()) == m_longLengths.end())
      m_longLengths.push_back(text.size());
    if (rowOf(text.data(), text.size()) != kNoRow) continue;  // an earlier equal text stays
    const Key key = keyOf(text.data(), text.size());
    size_t slot = slotOf(key);
    while (m_slots[slot].row != kNoRow) slot = (slot + 1) & (slots - 1);
    m_slots[slot] = Slot{key.head, key.tail, static_cast<uint32_t>(key.length), row};
  }
  if (m_emptyRow != kNoRow) m_disjoint = false;

  m_byWord = m_shortest != SIZE_MAX && m_shortest >= 4 && m_emptyRow == kNoRow;
  if (!m_byWord) return;
  size_t wordSlots = 16;
  while (wordSlots < rows.size() * 4) wordSlots *= 2;
  m_words.assign(wordSlots, 0);
  m_wordLengths.assign(wordSlots, 0);
  for (size_t n = wordSlots; n > 1; n >>= 1) --m_wordShift;
  for (const Row& row : rows) {
    const uint32_t word = static_cast<uint32_t>(load32(row.text.data()));
    size_t slot = static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> m_wordShift);
    while (m_wordLengths[slot] != 0 && m_words[slot] != word) slot = (slot + 1) & (wordSlots - 1);
    m_words[slot] = word;
    m_wordLengths[slot] |= uint64_t(1) << (std::min(row.text.size(), kLongLength) - 1);
  }
}

inline uint64_t FirstSubstringIndex::lengthsFromWord(const char* text) const {
  const uint32_t word = static_cast<uint32_t>(load32(text));
  for (size_t slot = static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> m_wordShift);;
       slot = (slot + 1) & (m_words.size() - 1)) {
    const uint64_t lengths = m_wordLengths[slot];
    if (lengths == 0 || m_words[slot] == word) return lengths;
  }
}

inline int32_t FirstSubstringIndex::rowOf(const char* text, size_t length) const {
  const Key key = keyOf(text, length);
  for (size_t slot = slotOf(key);; slot = (slot + 1) & (m_slots.size() - 1)) {
    const Slot& s = m_slots[slot];
    if (s.head == key.head && s.tail == key.tail && s.length == key.length && s.row != kNoRow &&
        (length <= 16 || std::memcmp(m_texts[static_cast<size_t>(s.row)].data(), text, length) == 0))
      return s.row;
    if (s.row == kNoRow) return kNoRow;
  }
}

// The first row among the texts of the given lengths that begin at
// `position` of the input.
inline int32_t FirstSubstringIndex::firstAt(const char* input, size_t position, uint64_t lengths) const {
  int32_t first = kNoRow;
  const uint64_t longBit = uint64_t(1) << (kLongLength - 1);
  if (lengths & longBit) {
    lengths &= ~longBit;
    const size_t available = std::strlen(input + position);
    for (size_t length : m_longLengths)
      if (length <= available) first = std::min(first, rowOf(input + position, length));
  }
  for (; lengths != 0; lengths &= lengths - 1)
    first = std::min(first, rowOf(input + position, static_cast<size_t>(__builtin_ctzll(lengths)) + 1));
  return first;
}

int FirstSubstringIndex::find(const char* input, int missing) const {
  const size_t length = std::strlen(input);
  int32_t first = m_emptyRow;
  if (length >= m_shortest) {
    // The lengths of the texts that may begin at a position and still fit.
    const auto lengthsAt = [&](size_t position) {
      const uint64_t lengths = m_lengthsFrom[static_cast<unsigned char>(input[position])];
      if (lengths == 0) return lengths;
      return (m_byWord ? lengthsFromWord(input + position) : lengths) & lengthsUpTo(length - position);
    };
    const uint64_t wholeBit = length <= kLongLength - 1 ? uint64_t(1) << (length - 1) : 0;
    if (m_disjoint && (m_lengthsFrom[static_cast<unsigned char>(input[0])] & wholeBit)) {
      // The input itself may be a text; then it holds no other.
      const int32_t whole = rowOf(input, length);
      if (whole != kNoRow) return m_values[static_cast<size_t>(whole)];
      first = std::min(first, firstAt(input, 0, lengthsAt(0) & ~wholeBit));
    } else {
      first = std::min(first, firstAt(input, 0, lengthsAt(0)));
    }
    for (size_t position = 1; position + m_shortest <= length; ++position) {
      const uint64_t lengths = lengthsAt(position);
      if (lengths != 0) first = std::min(first, firstAt(input, position, lengths));
    }
  }
  return first == kNoRow ? missing : m_values[static_cast<size_t>(first)];
}

}  // namespace models
