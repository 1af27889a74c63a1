// SPDX-License-Identifier: LGPL-2.1-or-later
// The first-substring index against a walk over the rows, on tables of every
// shape the product-type table does not have: texts inside other texts, an
// empty text, texts of one to three bytes, and texts longer than the
// sixteen bytes a key holds and than the 64 a length mask names.
#include "models/text_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<models::FirstSubstringIndex::Row>;

int firstRow(const Rows& rows, const std::string& input, int missing) {
  for (const auto& row : rows)
    if (input.find(row.text) != std::string::npos) return row.value;
  return missing;
}

std::string randomText(std::mt19937& random, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += "ab\xC3"[random() % 3];
  return text;
}

}  // namespace

TEST(FirstSubstringIndex, GivesTheFirstRowContainedInTheInputForTablesOfEveryShape) {
  std::mt19937 random(17);
  const std::vector<Rows> tables = {
      {{"abc", 1}, {"b", 2}, {"ab", 3}, {"abcabc", 4}},          // texts inside others, short ones
      {{"iPad7,1", 1}, {"iPad7,11", 2}, {"iPhone1,1", 3}},      // a text that a later one begins with
      {{"a", 1}, {"", 2}, {"b", 3}},                             // the empty text occurs in every input
      {{std::string(17, 'a') + "b", 1}, {std::string(16, 'a') + "c", 2}, {std::string(70, 'b'), 3},
       {std::string(69, 'b') + "a", 4}, {"ba", 5}},              // past 16 and past 64 bytes
      {{"abab", 1}, {"abab", 2}, {"ba", 3}},                     // an equal later text never wins
  };
  for (size_t t = 0; t < tables.size(); ++t) {
    const Rows& rows = tables[t];
    const models::FirstSubstringIndex index(rows);
    std::vector<std::string> inputs = {"", "a", "b", "ab", "ba"};
    for (const auto& row : rows) {
      inputs.push_back(row.text);
      inputs.push_back("x" + row.text);
      inputs.push_back(row.text + "x");
      if (!row.text.empty()) inputs.push_back(row.text.substr(1));
    }
    for (int i = 0; i < 3000; ++i) inputs.push_back(randomText(random, random() % 90));
    for (const std::string& input : inputs)
      ASSERT_EQ(index.find(input.c_str(), -7), firstRow(rows, input, -7)) << "table " << t << ", input \"" << input << "\"";
  }
}
