// SPDX-License-Identifier: LGPL-2.1-or-later
// Dictionary keys read back byte for byte: every byte value, keys that share
// long prefixes, and keys at and past the length limit.
#include <mobilebridge/cftype.h>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <string>
#include <vector>

namespace {

// A dictionary holding the given keys, each with a number value.
struct Dictionary {
  explicit Dictionary(const std::vector<std::string>& keys) : node(plist_new_dict()) {
    for (size_t i = 0; i < keys.size(); ++i) plist_dict_set_item(node, keys[i].c_str(), plist_new_uint(i));
  }
  ~Dictionary() { plist_free(node); }
  plist_t keyNode(const std::string& key) const { return plist_dict_item_get_key(plist_dict_get_item(node, key.c_str())); }
  plist_t node;
};

}  // namespace

TEST(KeyText, KeysWithEveryByteValueAndSharedPrefixesReadBackExactly) {
  std::vector<std::string> keys;
  std::string everyByte;
  for (int byte = 1; byte <= 255; ++byte) {
    keys.push_back("k" + std::string(1, static_cast<char>(byte)) + "z");
    everyByte.push_back(static_cast<char>(byte));
  }
  keys.push_back(everyByte);
  keys.push_back("");
  keys.push_back("ImageSpecifications");
  keys.push_back("ImageSpecification");
  keys.push_back("\xC3\xA9t\xC3\xA9");  // UTF-8 text
  Dictionary dictionary(keys);
  for (const std::string& key : keys) {
    std::string text = "stale";
    ASSERT_TRUE(plistKeyText(dictionary.keyNode(key), text, 255)) << "key of " << key.size() << " bytes";
    EXPECT_EQ(text, key);
  }
  EXPECT_EQ(CFTypeAccess(dictionary.keyNode("\xC3\xA9t\xC3\xA9")).string(), QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
}

// Keys read as texts take the bytes they share with the key read before on
// the thread: each must still read back as itself, in either order, and a
// key past the limit that starts with the key before reads as empty.
TEST(KeyText, KeysReadOneAfterAnotherAsTextsReadBackExactly) {
  const std::vector<std::string> keys = {"group.com.example.app",  "group.com.example.app.widget",
                                         "group.com.example.app",  "group.com.other",
                                         "",                       "group.com.example.application",
                                         std::string(1022, 'a'),   std::string(1100, 'a'),
                                         std::string(1021, 'a'),   "\xC3\xA9t\xC3\xA9"};
  Dictionary dictionary(keys);
  for (int order = 0; order < 2; ++order)
    for (size_t n = 0; n < keys.size(); ++n) {
      const std::string& key = keys[order == 0 ? n : keys.size() - 1 - n];
      const QString expected = key.size() <= 1022 ? QString::fromUtf8(key.data(), static_cast<int>(key.size())) : QString();
      EXPECT_EQ(CFTypeAccess(dictionary.keyNode(key)).string(), expected) << "key of " << key.size() << " bytes";
    }
}

TEST(KeyText, TheLimitIsTheLongestKeyRead) {
  const std::string atLimit(255, '\xFF'), pastLimit = std::string(255, 'a') + "b";
  Dictionary dictionary({atLimit, pastLimit});
  std::string text;
  EXPECT_TRUE(plistKeyText(dictionary.keyNode(atLimit), text, 255));
  EXPECT_EQ(text, atLimit);
  EXPECT_FALSE(plistKeyText(dictionary.keyNode(pastLimit), text, 255));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(plistKeyText(dictionary.keyNode(pastLimit), text, 256));
  EXPECT_EQ(text, pastLimit);
}

// Keys are first tried against those of the last dictionary of the same size
// read on the thread; every wrong guess must still read the key itself.
TEST(KeyText, DictionariesOfOneSizeWithOtherKeysReadTheirOwnKeys) {
  const std::vector<std::vector<std::string>> shapes = {
      {"Name", "Width", "Height"},
      {"Nam", "Widths", ""},                     // a guess longer, shorter, empty
      {"Name", "Height", "Width"},               // the same keys in another order
      {"Name", "Width", std::string(255, 'h')},  // at the limit
      {"Name", "Width", std::string(300, 'h')},  // past the limit, the guess its first 255 bytes: not read
      {"Name", "Width", "Height"},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& keys : shapes) {
      Dictionary dictionary(keys);
      std::vector<std::string> read;
      std::vector<bool> readable;
      plistForEachEntry(dictionary.node, 255, [&](const std::string& key, bool keyRead, plist_t) {
        read.push_back(key);
        readable.push_back(keyRead);
      });
      ASSERT_EQ(read.size(), keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(readable[i], keys[i].size() <= 255) << keys[i];
        EXPECT_EQ(read[i], readable[i] ? keys[i] : std::string()) << "round " << round;
      }
    }
}

TEST(KeyText, ADictionaryInsideOneOfTheSameSizeKeepsBothReadings) {
  plist_t outer = plist_new_dict();
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "x", plist_new_uint(1));
  plist_dict_set_item(inner, "y", plist_new_uint(2));
  plist_dict_set_item(outer, "first", inner);
  plist_dict_set_item(outer, "second", plist_new_uint(3));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> outerKeys, innerKeys;
    plistForEachEntry(outer, 255, [&](const std::string& key, bool, plist_t value) {
      outerKeys.push_back(key);
      plistForEachEntry(value, 255, [&](const std::string& k, bool, plist_t) { innerKeys.push_back(k); });
    });
    EXPECT_EQ(outerKeys, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(innerKeys, (std::vector<std::string>{"x", "y"}));
  }
  plist_free(outer);
}
