// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Indexes over the rows of a text table, built once, that answer the table's
// first-match-wins questions without walking every row.
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace models {

// Texts compared whole and ignoring the case of ASCII letters (byte by byte:
// other bytes must be equal), each mapped to the value of the first row that
// holds it. Texts of up to seven bytes, all that the model-number and suffix
// tables hold, are packed into one integer and found in an open-addressed
// table; longer ones, should a table have them, in a map of texts.
class CaseFoldedIndex {
 public:
  // Rows are added in table order; a text equal to an earlier one is ignored.
  void add(const char* text, size_t length, int value);
  // The value of the first row equal to the NUL-terminated `text`, or
  // `missing`. Reads no further into `text` than the longest row and one
  // byte more.
  int find(const char* text, int missing) const;
  // The same for `length` bytes of `text`.
  int find(const char* text, size_t length, int missing) const;

 private:
  static constexpr size_t kPackedBytes = 7;

  static uint64_t pack(const char* text, size_t length);
  size_t slotOf(uint64_t key) const;
  const int* findPacked(uint64_t key) const;  // null when absent
  void grow();

  // Open addressing with linear probing; a slot with row -1 is free.
  std::vector<uint64_t> m_keys;
  std::vector<int32_t> m_rows;
  std::vector<int> m_values;  // per row
  int m_shift = 64;
  size_t m_used = 0;
  std::unordered_map<std::string, int> m_longTexts;  // folded texts of more than kPackedBytes
  size_t m_longest = 0;
};

// Finds, among the texts of a table, the first in table order that occurs
// anywhere inside an input (a case-sensitive substring test), in one pass
// over the input: the texts form an Aho-Corasick automaton over the bytes
// they use, each state knowing the first row among the texts that end there.
class FirstSubstringIndex {
 public:
  struct Row {
    std::string text;
    int value;
  };
  // The rows in table order.
  explicit FirstSubstringIndex(const std::vector<Row>& rows);
  // The value of the first row whose text occurs in `input`, or `missing`.
  int find(const char* input, int missing) const;

 private:
  static constexpr int32_t kNoRow = INT32_MAX;

  std::array<uint16_t, 256> m_symbolOf{};  // 0 for a byte that no text uses
  size_t m_symbols = 1;
  // The states one after the other, each as m_stride numbers: the first row
  // among the texts that end there, then the state (its offset in this
  // table) that each symbol leads to.
  size_t m_stride = 2;
  std::vector<int32_t> m_table;
  std::vector<int> m_values;        // per row
};

}  // namespace models
