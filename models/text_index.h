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
// anywhere inside an input (a case-sensitive substring test). Every text is
// in a hash table keyed by its length and bytes; for each position of the
// input, the lengths of the texts that begin with the byte there say which
// windows to look up, so an input costs a few independent probes rather
// than a walk over the rows. When no text of the table occurs inside
// another, an input equal to a text is answered by that one probe. Where
// every text has four bytes or more, the lengths are those of the texts
// that begin with the four bytes there, which leaves most inputs one probe.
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
  // Bit n - 1 of a length mask stands for texts of n bytes; the top bit for
  // every text of kLongLength bytes or more.
  static constexpr size_t kLongLength = 64;

  struct Key {
    uint64_t head = 0, tail = 0;  // the text's bytes for up to 16 bytes (see keyOf)
    size_t length = 0;
  };
  // A key with its row beside it, so that a probe reads one place.
  struct Slot {
    uint64_t head = 0, tail = 0;
    uint32_t length = 0;
    int32_t row = kNoRow;
  };
  static Key keyOf(const char* text, size_t length);
  size_t slotOf(const Key& key) const;
  // The first row whose text is the `length` bytes at `text`, or kNoRow.
  int32_t rowOf(const char* text, size_t length) const;
  int32_t firstAt(const char* input, size_t position, uint64_t lengths) const;

  std::array<uint64_t, 256> m_lengthsFrom{};  // by first byte: the lengths of the texts that begin with it
  // When every text has four bytes or more: by first four bytes, the same,
  // in open addressing (a free slot has mask 0).
  bool m_byWord = false;
  std::vector<uint32_t> m_words;
  std::vector<uint64_t> m_wordLengths;
  int m_wordShift = 64;
  uint64_t lengthsFromWord(const char* text) const;
  std::vector<size_t> m_longLengths;          // the distinct lengths of kLongLength or more
  size_t m_shortest = SIZE_MAX;               // of the non-empty texts
  int32_t m_emptyRow = kNoRow;                // an empty text occurs in every input
  bool m_disjoint = true;                     // no text occurs inside another
  // Open addressing with linear probing; a slot with row kNoRow is free.
  std::vector<Slot> m_slots;
  int m_shift = 64;
  std::vector<std::string> m_texts;  // per row, to confirm texts longer than 16 bytes
  std::vector<int> m_values;         // per row
};

}  // namespace models
