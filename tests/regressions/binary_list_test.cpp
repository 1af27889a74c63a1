// SPDX-License-Identifier: LGPL-2.1-or-later
// The gate's in-place reader of binary lists beside libplist's own tree of
// the same bytes: it is valid exactly where libplist builds a tree, and then
// reads what the tree holds, down to libplist's quirks.
#include "binary_list_oracle.h"
#include "binary_plist_writer.h"
#include "fuzz_entries.h"
#include "test_support.h"

#include <plistgate/binary_list.h>
#include <plistgate/plist_gate.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using plistgate::BinaryList;
using plistgate::Source;
using testsupport::BinaryPlist;

// A message {"Params": {"_PhysicalSize": 4096, <key>: <value>}} with the
// given object under the given key.
struct Message {
  BinaryPlist b;
  // Object numbers within b. Both have to be set from this same writer before bytes() is called,
  // as they have no initial value.
  size_t key, value;
  std::string bytes() {
    const size_t params = b.dict({{b.text("_PhysicalSize"), b.number(4096)}, {key, value}});
    return b.bytes(b.dict({{b.text("Params"), params}}));
  }
};

// `value` in `bytes` big-endian bytes, zeros above its 8.
std::string bigEndian(uint64_t value, int bytes) {
  std::string out;
  // Bytes past the eighth are written as zeros because shifting a 64-bit value by 64 or more is
  // undefined. For example, 1ull << 32 in 5 bytes gives 01 00 00 00 00, and in 12 bytes the same
  // value has seven zeros before the 01.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(i < 8 ? static_cast<char>(value >> (8 * i)) : '\0');
  return out;
}

TEST(BinaryList, IsValidExactlyWhereLibplistBuildsATree) {
  struct Case {
    const char* name;
    // Adds the case's object, and whatever it refers to, to the given writer and returns its
    // number. A plain function pointer is enough because the lambdas capture nothing.
    size_t (*value)(BinaryPlist&);
    bool builds;  // by libplist
  };
  // In the raw objects the low half of the first byte gives the size: for a real as a power of two
  // (0x23 is 8 bytes, 0x22 is 4), for a UID as one less than its length (0x83 is 4 bytes, 0x8B is
  // 12). Strings that hold a zero byte are built with an explicit length, since a plain literal
  // would end there.
  const Case cases[] = {
      {"false", [](BinaryPlist& b) { return b.raw("\x08"); }, true},
      {"true", [](BinaryPlist& b) { return b.raw("\x09"); }, true},
      {"a null", [](BinaryPlist& b) { return b.raw(std::string(1, '\0')); }, false},
      {"a fill byte", [](BinaryPlist& b) { return b.raw("\x0F"); }, false},
      {"a real of 8 bytes", [](BinaryPlist& b) { return b.raw("\x23" + bigEndian(0x3FF0000000000000, 8)); }, true},
      {"a real of 4 bytes", [](BinaryPlist& b) { return b.raw("\x22" + bigEndian(0x3F800000, 4)); }, true},
      {"a real of 1 byte", [](BinaryPlist& b) { return b.raw("\x20\x01"); }, false},
      {"a real of 16 bytes", [](BinaryPlist& b) { return b.raw("\x24" + std::string(16, '\x01')); }, false},
      {"a date", [](BinaryPlist& b) { return b.raw("\x33" + bigEndian(0x41C0000000000000, 8)); }, true},
      {"data", [](BinaryPlist& b) { return b.raw(std::string("\x43\x00\x01\x02", 4)); }, true},
      {"empty data", [](BinaryPlist& b) { return b.raw("\x40"); }, true},
      {"an empty ASCII text", [](BinaryPlist& b) { return b.text(""); }, true},
      {"an empty UTF-16 text", [](BinaryPlist& b) { return b.unicode(u""); }, false},
      {"a UID of 4 bytes", [](BinaryPlist& b) { return b.raw("\x83" + bigEndian(0xFFFFFFFF, 4)); }, true},
      {"a UID of 5 bytes within 32 bits", [](BinaryPlist& b) { return b.raw("\x84" + bigEndian(0xFFFFFFFF, 5)); }, true},
      {"a UID of 5 bytes past 32 bits", [](BinaryPlist& b) { return b.raw("\x84" + bigEndian(1ull << 32, 5)); }, false},
      {"a UID of 12 bytes, read from its last 8",
       [](BinaryPlist& b) { return b.raw("\x8B" + std::string(4, '\xFF') + bigEndian(7, 8)); }, true},
      {"a UID of 12 bytes past 32 bits in its last 8",
       [](BinaryPlist& b) { return b.raw("\x8B" + bigEndian(1ull << 32, 12)); }, false},
      {"a set", [](BinaryPlist& b) { return b.raw("\xC1" + BinaryPlist::ref(b.number(3))); }, true},
      {"a set holding a null",
       [](BinaryPlist& b) { return b.raw("\xC1" + BinaryPlist::ref(b.raw(std::string(1, '\0')))); }, false},
      {"a dictionary keyed by a number", [](BinaryPlist& b) { return b.dict({{b.number(1), b.number(2)}}); }, false},
      {"a dictionary keyed by a UTF-16 text", [](BinaryPlist& b) { return b.dict({{b.unicode(u"k"), b.number(2)}}); },
       true},
      {"a dictionary keyed by a dictionary", [](BinaryPlist& b) { return b.dict({{b.dict({}), b.number(2)}}); }, false},
  };
  for (const Case& c : cases) {
    // A fresh message for each case, because object numbers mean something only in the writer that
    // gave them.
    Message m;
    m.key = m.b.text("Value");
    m.value = c.value(m.b);
    const std::string bytes = m.bytes();
    plist_t tree = plistgate::parse(bytes.data(), bytes.size(), Source::AssetMetrics);
    EXPECT_EQ(tree != nullptr, c.builds) << c.name;  // the case is what it says
    // parse() hands over a tree that the caller has to free; it is needed here only to see whether
    // libplist built one.
    if (tree) plist_free(tree);
    const BinaryList list(bytes.data(), bytes.size(), Source::AssetMetrics);
    // The gate accepts the rows that libplist does not build as well, so verdict() alone does not
    // say that a list can be read; valid() does.
    EXPECT_EQ(list.verdict(), plistgate::Verdict::Accepted) << c.name;
    EXPECT_EQ(list.valid(), c.builds) << c.name;
    // Run for the rows that do not build too: there both sides have to agree that there is nothing
    // to read.
    EXPECT_TRUE(fuzzentry::readerMatchesLibplist(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                 Source::AssetMetrics))
        << c.name << ": " << fuzzentry::lastFailure();
  }
}

TEST(BinaryList, ReadsTextsNumbersAndKeysAsLibplistStoresThem) {
  BinaryPlist b;
  // UTF-16 as libplist converts it: a lead surrogate waits for its trail
  // across other characters, a lead after a lead drops both, a trail with
  // no lead is dropped, and the text ends at U+0000.
  const std::u16string units = {u'a', 0xD83D, u'b', 0xDE00, 0xD800, 0xD801, 0xDC00, 0xDC01, 0x00E9, 0x20AC, 0, u'z'};
  const size_t odd = b.unicode(units);
  // An integer of 16 bytes whose upper half is not zero. Only the lower 8 bytes are expected back,
  // so 0xDEAD must leave no trace.
  const size_t wide = b.raw("\x14" + bigEndian(0xDEAD, 8) + bigEndian(0x1234567890ull, 8));
  // The length 13 covers "Params", the zero byte and "hidden"; without it the literal would end at
  // the zero and the key would be a plain "Params".
  const size_t nulKey = b.text(std::string("Params\0hidden", 13));
  const size_t first = b.dict({{b.text("_Count"), b.number(1)}});
  const size_t second = b.dict({{b.text("_Count"), b.number(2)}});
  const std::string longKey(256, 'k');
  // Order matters: the key with the hidden tail comes before the plain "Params", so that lookup
  // has two candidates, and the long key is last, at index 4.
  const size_t root = b.dict({{nulKey, first},
                              {b.text("Params"), second},
                              {b.unicode(u"Odd"), odd},
                              {b.text("Wide"), wide},
                              {b.text(longKey), b.number(5)}});
  const std::string bytes = b.bytes(root);
  const BinaryList list(bytes.data(), bytes.size(), Source::AssetMetrics);
  ASSERT_TRUE(list.valid());
  EXPECT_TRUE(fuzzentry::readerMatchesLibplist(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                               Source::AssetMetrics))
      << fuzzentry::lastFailure();
  const plistgate::BinaryObject top = list.root();
  std::string text;
  // The first key whose C text is "Params" is found, as plist_dict_get_item finds it.
  uint64_t count = 0;
  ASSERT_TRUE(top.find("Params").find("_Count").uintValue(count));
  // 1 comes from the dictionary under the key with the hidden tail; 2 would mean that the whole
  // key was compared, past its zero byte.
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(top.find("Odd").text(text, 100));
  // Traced: a is stored, D83D waits while b is stored, and DE00 completes it as U+1F600, the four
  // bytes F0 9F 98 80. D800 and D801 cancel each other, DC00 and DC01 have no lead left, é and the
  // euro sign follow, and the zero unit ends the text before z.
  EXPECT_EQ(text, "ab\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC");
  uint64_t number = 0;
  ASSERT_TRUE(top.find("Wide").uintValue(number));
  EXPECT_EQ(number, 0x1234567890ull);
  // The limit is inclusive: the 256-byte key fails at 255 and passes at 256. A failed read also
  // clears the output, which still held the text of "Odd".
  EXPECT_FALSE(top.key(4).text(text, 255));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(top.key(4).text(text, 256));
  // A key that is not there and an index past the last pair (0 to 4 exist) both give an object of
  // type PLIST_NONE instead of failing, so lookups can be chained and checked once at the end.
  EXPECT_EQ(top.find("Missing").type(), PLIST_NONE);
  EXPECT_EQ(top.value(5).type(), PLIST_NONE);
}

TEST(BinaryList, RefusesWhatTheGateRefusesAndReadsNoXml) {
  BinaryPlist b;
  size_t node = b.number(7);
  // Each round wraps the previous node in one more array, so 2000 levels go well past the limit of
  // 1024 named in the log line.
  for (int i = 0; i < 2000; ++i) node = b.array({node});
  const std::string deep = b.bytes(node);
  // Has to exist before the list is built, as the constructor is what runs the gate and logs.
  testsupport::LogCapture log;
  const BinaryList refused(deep.data(), deep.size(), Source::AssetMetrics);
  EXPECT_EQ(refused.verdict(), plistgate::Verdict::TooDeep);
  EXPECT_FALSE(refused.valid());
  // Even a refused list can be asked for its root; it answers with an object of type PLIST_NONE.
  EXPECT_EQ(refused.root().type(), PLIST_NONE);
  ASSERT_EQ(log.lines().size(), 1u);  // the gate's one line, as parse() logs it
  EXPECT_NE(log.lines()[0].message.find("deeper than 1024"), std::string::npos);
  // Cleared so that the last check covers only the XML and the empty input, neither of which may
  // log.
  log.clear();
  const std::string xml = "<plist><dict><key>a</key><integer>1</integer></dict></plist>";
  const BinaryList text(xml.data(), xml.size(), Source::DeviceChannel);
  EXPECT_EQ(text.verdict(), plistgate::Verdict::Accepted);
  EXPECT_EQ(text.form(), plistgate::Form::Xml);
  // XML passes the gate but is not readable in place, so an invalid list does not mean refused
  // input; form() tells the two apart.
  EXPECT_FALSE(text.valid());
  const BinaryList none(nullptr, 0, Source::AssetMetrics);
  EXPECT_EQ(none.verdict(), plistgate::Verdict::Empty);
  EXPECT_TRUE(log.lines().empty());
}

TEST(BinaryList, AMessageLibplistWouldNotBuildLeavesTheCountersAlone) {
  Message good;
  good.key = good.b.text("Application");
  good.value = good.b.dict({{good.b.text("_PhysicalSize"), good.b.number(2048)}});
  const std::string first = good.bytes();
  // The same message, but with a null far from any counter.
  BinaryPlist b;
  // Counters unlike those of the first message: if they were taken over, the device would show
  // 1024 KB in total and 8 KB for apps instead of 4 and 2.
  const size_t params = b.dict({{b.text("_PhysicalSize"), b.number(1u << 20)},
                                {b.unicode(u"Application"), b.dict({{b.text("_PhysicalSize"), b.number(8192)}})}});
  // The null sits under "Command", beside "Params", so a reader that went straight to the counters
  // would find them intact and never meet it.
  const std::string nullInside =
      b.bytes(b.dict({{b.text("Params"), params}, {b.text("Command"), b.raw(std::string(1, '\0'))}}));
  // The cast gives the null pointer a type, so that the constructor taking a _mobile_t* is the one
  // chosen.
  std::unique_ptr<IPod> device(new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE));
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(first.data()), static_cast<int>(first.size()));
  // 4096 and 2048 bytes, divided by 1024. These values are the baseline that the second message
  // must leave as it is.
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedAppSpaceKB(), 2.0);
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(nullInside.data()),
                          static_cast<int>(nullInside.size()));
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedAppSpaceKB(), 2.0);
  // And the whole entry, libplist's reading beside the device's, agrees on both.
  for (const std::string* bytes : {&first, &nullInside})
    EXPECT_TRUE(fuzzentry::assetMetrics(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()))
        << fuzzentry::lastFailure();
}

}  // namespace
