// SPDX-License-Identifier: LGPL-2.1-or-later
#include "models/text_index.h"

#include <algorithm>
#include <deque>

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

FirstSubstringIndex::FirstSubstringIndex(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    for (unsigned char c : row.text)
      if (m_symbolOf[c] == 0) m_symbolOf[c] = static_cast<uint16_t>(m_symbols++);
  m_stride = m_symbols + 1;

  // The trie of the texts; the root (the empty text) is at offset 0, and 0
  // as a child means none.
  m_table.assign(m_stride, 0);
  m_table[0] = kNoRow;
  for (size_t i = 0; i < rows.size(); ++i) {
    int32_t state = 0;
    for (unsigned char c : rows[i].text) {
      int32_t& child = m_table[state + 1 + m_symbolOf[c]];
      if (child == 0) {
        const int32_t added = static_cast<int32_t>(m_table.size());
        child = added;  // before the table grows and the reference dangles
        m_table.resize(m_table.size() + m_stride, 0);
        m_table[added] = kNoRow;
      }
      state = m_table[state + 1 + m_symbolOf[c]];
    }
    m_table[state] = std::min(m_table[state], static_cast<int32_t>(i));
    m_values.push_back(rows[i].value);
  }

  // Failure links in breadth-first order turn the trie into the full
  // transition function, and each state takes the first row of the texts
  // that end at its longest proper suffix state too. A byte that no text
  // uses (symbol 0) always leads back to the root.
  std::vector<int32_t> failure(m_table.size() / m_stride, 0);
  auto failureOf = [&](int32_t state) -> int32_t& { return failure[static_cast<size_t>(state) / m_stride]; };
  std::deque<int32_t> queue;
  for (size_t symbol = 1; symbol < m_symbols; ++symbol)
    if (m_table[1 + symbol] != 0) queue.push_back(m_table[1 + symbol]);
  while (!queue.empty()) {
    const int32_t state = queue.front();
    queue.pop_front();
    const int32_t fallback = failureOf(state);
    m_table[state] = std::min(m_table[state], m_table[fallback]);
    for (size_t symbol = 1; symbol < m_symbols; ++symbol) {
      int32_t& next = m_table[state + 1 + symbol];
      if (next != 0) {
        failureOf(next) = m_table[fallback + 1 + symbol];
        queue.push_back(next);
      } else {
        next = m_table[fallback + 1 + symbol];
      }
    }
  }
}

int FirstSubstringIndex::find(const char* input, int missing) const {
  int32_t first = kNoRow;
  int32_t state = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(input); *p; ++p) {
    state = m_table[static_cast<size_t>(state) + 1 + m_symbolOf[*p]];
    first = std::min(first, m_table[static_cast<size_t>(state)]);
  }
  return first == kNoRow ? missing : m_values[static_cast<size_t>(first)];
}

}  // namespace models
