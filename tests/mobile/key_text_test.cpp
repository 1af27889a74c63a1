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
