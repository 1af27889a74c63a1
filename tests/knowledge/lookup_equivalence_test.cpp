// SPDX-License-Identifier: LGPL-2.1-or-later
// The three generation lookups answer from indexes built from the tables.
// These tests hold them to the plain definition: walk the rows in order and
// take the first that matches, for every row of every table and for many
// inputs that match no row or only part of one.
#include "knowledge_fixture.h"
#include "table_rows.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace knowledge_tables;

// Compares each lookup with a slow reference that scans the table from the top and returns at the
// first match. The reference functions build on the small ASCII helpers, and the serial reference
// ends in the model reference, just as a suffix leads to a model text. Each test gathers inputs
// from the table texts, altered copies and hand-picked oddities, then asks both sides and stops at
// the first difference. The references define the matching rules, so a change to a rule has to be
// made in them as well.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Works on plain byte ranges, so the result does not depend on the locale and bytes of a
// multi-byte UTF-8 character are not letters. The two case helpers leave such bytes unchanged for
// the same reason.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string lower(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

bool equalIgnoringAsciiCase(const std::string& a, const char* b) {
  // Equal length comes first. It rules out prefix matches and keeps the loop inside both texts.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The lookups by their definition, row after row.
int firstModelRow(const char* input) {
  if (!input) return 0;
  // Drops at most one letter. For empty input the first character is the terminating zero, which
  // is no letter, so the rest is again the empty text.
  const char* rest = isAsciiLetter(input[0]) ? input + 1 : input;
  // Ends at the first empty text. An empty rest, as left by "M", therefore cannot match anything
  // and gives 0.
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isEmpty(); ++row)
    if (equalIgnoringAsciiCase(row->modelNumber.toStdString(), rest)) return row->generation;
  return 0;
}

int firstSerialRow(const char* input) {
  if (!input || std::strlen(input) < 3) return 0;
  // The length check above keeps this pointer from landing before the start of the text.
  const char* suffix = input + std::strlen(input) - 3;
  for (const SerialRow* row = kSerialRows; row->suffix; ++row) {
    if (!equalIgnoringAsciiCase(row->suffix, suffix)) continue;
    if (!row->modelNumber) return 0;
    // The letter in front is there to be dropped again by the model search, so "8541" goes in as
    // "M8541" and is searched as "8541". At most 14 characters of the model text are used. The
    // first row with the suffix decides, even when its model gives 0.
    return firstModelRow(("M" + std::string(row->modelNumber).substr(0, 14)).c_str());
  }
  return 0;
}

int firstProductTypeRow(const char* input) {
  if (!input || input[0] == '\0') return 0;
  // The loop order is the table order, so the earliest row wins and not the earliest position in
  // the input. The closing row has a null text and is skipped.
  for (const ProductTypeRow& row : kProductTypeRows)
    if (row.productType && std::strstr(input, row.productType)) return row.generation;
  return 0;
}

std::vector<std::string> modelTexts() {
  std::vector<std::string> texts;
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isEmpty(); ++row)
    texts.push_back(row->modelNumber.toStdString());
  return texts;
}

// Every text with one character changed: to its neighbours, to the other
// case, and left out.
std::vector<std::string> nearMisses(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Gives the neighbouring characters, which also step over the edges of the ranges: "A" becomes
    // "@" and "9" becomes ":".
    for (int delta : {-1, 1}) {
      std::string changed = text;
      changed[i] = static_cast<char>(changed[i] + delta);
      out.push_back(changed);
    }
    std::string swapped = text;
    // A digit has no other case, so here the text comes back unchanged. Results of this step are
    // therefore often still matches, and the caller must ask the reference instead of expecting 0.
    swapped[i] = isAsciiLetter(text[i]) && text[i] == upperAscii(text[i]) ? lowerAscii(text[i]) : upperAscii(text[i]);
    out.push_back(swapped);
    // For the last character the second part starts at the end of the text, which substr allows
    // and answers with an empty string.
    out.push_back(text.substr(0, i) + text.substr(i + 1));
  }
  return out;
}

}  // namespace

TEST(LookupIndexes, ModelNumberLookupGivesTheFirstMatchingRowForEveryRowAndNearMiss) {
  std::vector<std::string> inputs = {"", "M", "MM", "m", "1", "Invalid", "MInvalid", "Unknown", "xUnknown",
                                     "M\xC3\xA9" "079", "MA07\x80", std::string(1000, 'A'), "MA079 ", " MA079",
                                     "MA079\t", "8513", "88513", "M8513", "M85130", "-8513"};
  for (const std::string& text : modelTexts()) {
    // "@" and "[" are the characters just before "A" and just after "Z", so they catch a letter
    // test that is off by one. "MM" leaves one letter too many after the first is dropped.
    for (const char* p : {"", "M", "m", "P", "z", "1", "MM", "@", "["}) {
      const std::string prefix = p;
      inputs.push_back(prefix + text);
      inputs.push_back(prefix + lower(text));
      inputs.push_back(prefix + upper(text));
      inputs.push_back(prefix + text + "LL/A");
    }
    for (const std::string& miss : nearMisses(text)) inputs.push_back("M" + miss);
  }
  // Counts answers other than 0. If both sides returned 0 for everything, all comparisons would
  // pass, and the limits below exist to notice that.
  int hits = 0;
  for (const std::string& input : inputs) {
    const int expected = firstModelRow(input.c_str());
    ASSERT_EQ(ipod_generation_from_model_number(input.c_str()), expected) << "model number \"" << input << "\"";
    hits += expected != 0;
  }
  // Every row is reached through several of these inputs, and most are not.
  EXPECT_GT(hits, 306 * 4);
  // The upper limit makes sure the inputs also test rejection. A text of four characters adds 52
  // inputs, 36 from the nine prefixes and 16 near misses, and fewer than half should be found.
  EXPECT_LT(hits, static_cast<int>(inputs.size()) / 2);
  EXPECT_EQ(ipod_generation_from_model_number(nullptr), 0);
}

TEST(LookupIndexes, SerialLookupGivesTheFirstMatchingRowForEverySuffixOfDigitsAndCapitals) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int hits = 0;
  // Twelve characters of which the last three are placeholders. The loops overwrite positions 9 to
  // 11 in place and so try 36 * 36 * 36 = 46656 suffixes.
  std::string serial = "C7RJJR21F000";
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet) {
        serial[9] = a;
        serial[10] = b;
        serial[11] = c;
        const int expected = firstSerialRow(serial.c_str());
        ASSERT_EQ(ipod_generation_from_serial(serial.c_str()), expected) << "serial " << serial;
        hits += expected != 0;
      }
  // The suffixes of the table are all made of digits and capitals, so the
  // walk above reaches nearly every row (those of first-generation models
  // give 0 like a miss).
  EXPECT_GT(hits, 200);
}

TEST(LookupIndexes, SerialLookupGivesTheFirstMatchingRowInEveryCaseAndLength) {
  // Mixes texts shorter than a suffix, bytes outside ASCII and a very long serial number. In "YX7
  // " and "YX7\n" the added character pushes the "Y" out of the last three.
  std::vector<std::string> inputs = {"", "A", "ab", "YX7", "yx7", "Yx7", "wee", "WeE", "0gv", "\xC3\xA9\xC3\xA9",
                                     "YX7\x80", "YX\x80", std::string(5000, 'Q') + "YX7", "YX7 ", "YX7\n"};
  for (const SerialRow* row = kSerialRows; row->suffix; ++row) {
    const std::string suffix = row->suffix;
    for (const char* p : {"", "1", "XX", "C7RJJR21F"}) {
      const std::string prefix = p;
      inputs.push_back(prefix + suffix);
      inputs.push_back(prefix + lower(suffix));
      inputs.push_back(prefix + suffix.substr(0, 1) + lower(suffix.substr(1)));
      // The added digit moves the compared part by one: "YX7" becomes "YX70", whose last three
      // characters are "X70".
      inputs.push_back(prefix + suffix + "0");
    }
    // When a character was left out, the prefix fills the gap. "X7" behind "C7RJJR21F" is compared
    // as "FX7".
    for (const std::string& miss : nearMisses(suffix)) inputs.push_back("C7RJJR21F" + miss);
  }
  for (const std::string& input : inputs)
    ASSERT_EQ(ipod_generation_from_serial(input.c_str()), firstSerialRow(input.c_str())) << "serial \"" << input << "\"";
  EXPECT_EQ(ipod_generation_from_serial(nullptr), 0);
}

TEST(LookupIndexes, ProductTypeLookupGivesTheFirstRowContainedAnywhereInTheInput) {
  std::vector<std::string> texts;
  for (const ProductTypeRow& row : kProductTypeRows)
    if (row.productType) texts.push_back(row.productType);
  // The closing row was skipped, so exactly 75 texts remain. A wrong number here would mean the
  // pairs below cover less than they appear to.
  ASSERT_EQ(texts.size(), 75u);

  // "iPiPad1,1" and "iPadiPad1,1" begin like a known text and then start over, and the run of 3000
  // letters does so at each position. A search that skips too far after a failed start would miss
  // the match.
  std::vector<std::string> inputs = {"", "i", "iP", "iPad", "iPhone", "iPod", "iPad7,", "iphone7,2", "IPAD2,1",
                                     "Watch5,1", "AppleTV11,1", "iPhone12,1", "iPad13,4", "iPad7,11", "iPad7,12",
                                     "iPhone10,33", "iPiPad1,1", "iPadiPad1,1", "\xC3\xA9iPod1,1",
                                     std::string(3000, 'i') + "iPod7,1", std::string(3000, 'i')};
  for (const std::string& text : texts) {
    inputs.push_back(text);
    inputs.push_back("x" + text + "y");
    inputs.push_back(lower(text));
    // The added digit does not hide the text, so "iPad1,1" is still found inside "iPad1,11".
    inputs.push_back(text + "1");
    inputs.push_back(text.substr(0, text.size() - 1));
    for (const std::string& miss : nearMisses(text)) inputs.push_back(miss);
  }
  // Two known texts in one input: the one earlier in the table wins, wherever
  // it stands in the input.
  for (const std::string& a : texts)
    for (const std::string& b : texts) inputs.push_back(a + b);

  // The pairs alone make 75 * 75 = 5625 inputs, including each text joined to itself.
  for (const std::string& input : inputs)
    ASSERT_EQ(ipod_generation_from_product_type(input.c_str()), firstProductTypeRow(input.c_str()))
        << "product type \"" << input << "\"";
  EXPECT_EQ(ipod_generation_from_product_type(nullptr), 0);
}
