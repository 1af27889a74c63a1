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
// anywhere inside an input (a case-sensitive substring test).
//
// Most inputs hold no text, so most windows of an input are turned away
// before anything is hashed: a window can only be a text of length n if its
// first byte begins a text (a flag per byte), its first bytes (as many as
// the shortest text has, at most eight) begin a text of length n (a mask of
// lengths per hashed prefix) and its last byte ends one (a mask of lengths
// per byte). A window that passes is looked up in a hash table keyed by its
// length and bytes; a probe reads one 32-byte slot, because the seed of the
// table is chosen when the index is built so that texts lie in their home
// slot (or as near as the seeds tried allow). When no text occurs inside
// another, an input equal to a text holds no other, and that probe answers
// it.
class FirstSubstringIndex {
 public:
  struct Row {
    std::string text;
    int value;
  };
  // The rows in table order.
  explicit FirstSubstringIndex(const std::vector<Row>& rows);
  // The value of the first row whose text occurs in `input`, or `missing`.
  // Reads no byte of `input` past its NUL.
  int find(const char* input, int missing) const;

 private:
  static constexpr int32_t kNoRow = INT32_MAX;
  // Bit n - 1 of a length mask stands for texts of n bytes; the top bit for
  // every text of kLongLength bytes or more.
  static constexpr size_t kLongLength = 64;
  static constexpr uint64_t kLongBit = uint64_t(1) << (kLongLength - 1);

  // Two words that, with the length, determine a text of up to 16 bytes (see
  // keyOf); longer texts are confirmed against their row's text.
  struct Key {
    uint64_t head = 0, tail = 0;
  };
  // Aligned so that a slot never straddles two cache lines.
  struct alignas(32) Slot {
    uint64_t head = 0, tail = 0;
    uint32_t length = 0;  // 0 in a free slot, which no probe has
    int32_t row = kNoRow;
    int value = 0;
  };
  static Key keyOf(const char* text, size_t length);
  static uint64_t lengthBit(size_t length);
  size_t homeOf(const Key& key, size_t length, uint64_t seed) const;
  size_t prefixBucketOf(const char* text) const;
  // How far past its home the farthest text of the rows at `distinct` lies
  // when their homes are chosen by `seed`.
  size_t reachWith(const std::vector<Row>& rows, const std::vector<size_t>& distinct, uint64_t seed) const;
  // The slot of the text that is the `length` bytes at `text`, or null.
  const Slot* lookUp(const char* text, size_t length) const;
  // The first row among the texts of kLongLength bytes or more that begin
  // at `text`, which has `available` bytes.
  int32_t firstLongAt(const char* text, size_t available) const;

  std::array<bool, 256> m_beginsText{};             // by byte: some text begins with it
  std::array<uint64_t, 256> m_lengthsEndingWith{};  // by byte: the lengths of the texts that end with it
  std::vector<uint64_t> m_prefixLengths;            // by hashed prefix: the lengths of the texts with it
  int m_prefixShift = 64;
  size_t m_prefixBytes = 0;             // the shortest text's length, at most eight
  std::vector<size_t> m_longLengths;    // the distinct lengths of kLongLength or more
  size_t m_shortest = SIZE_MAX;         // of the non-empty texts
  int32_t m_emptyRow = kNoRow;          // an empty text occurs in every input
  bool m_disjoint = true;               // no text occurs inside another
  // Open addressing with linear probing: a text lies at most m_reach slots
  // past its home.
  std::vector<Slot> m_slots;
  size_t m_slotMask = 0;
  int m_slotShift = 64;
  uint64_t m_seed = 0;
  size_t m_reach = 0;
  std::vector<std::string> m_texts;  // per row, to confirm texts longer than 16 bytes
  std::vector<int> m_values;         // per row
};

}  // namespace models
