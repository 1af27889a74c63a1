// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec description of a disk-mode device, with the built-in default for
// the dictionaries a device leaves out.
#include "knowledge_fixture.h"

#include <QFile>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Feeds property-list texts to sysinfo_extended_parse_from_xml and checks the family number and
// the two codec dictionaries of the record that comes back. Parsed owns a record for the length of
// its scope, while keys, at and uintAt only borrow its nodes. The built-in dictionaries are
// recognised by their keys in order and by sample values. Inputs range from small bodies wrapped
// by xml() to fixture files and damaged copies of one of them. A dictionary that is left out is
// filled in on its own, but a text that does not parse gets no defaults.
const char kBuiltInCodecs[] =
#include "artwork/ipod_codec.inc"
    ;

// Frees a parsed record and its nodes.
struct Parsed {
  explicit Parsed(const char* xml) : record(sysinfo_extended_parse_from_xml(xml)) {}
  // The two codec trees are separate allocations that freeing the record would leak, so they go
  // first. The null checks let a test free a tree early, provided it also sets the field to null.
  ~Parsed() {
    if (!record) return;
    if (record->audioCodecs) plist_free(record->audioCodecs);
    if (record->videoCodecs) plist_free(record->videoCodecs);
    std::free(record);
  }
  // A copy would hold the same record pointer, and both destructors would free it.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  sysinfo_extended_t* record;
};

// Returns the keys in the order the dictionary stores them, which several tests compare exactly. A
// null node or one of another type gives an empty list.
std::vector<std::string> keys(plist_t dict) {
  std::vector<std::string> out;
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return out;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, &key, &value);
    // libplist has no separate end signal: the iteration is over when the value comes back null.
    if (!value) {
      std::free(key);
      break;
    }
    out.push_back(key);
    // The key is a copy that belongs to the caller, whereas the value still belongs to the
    // dictionary and must not be freed here.
    std::free(key);
  }
  std::free(iter);
  return out;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Follows one key per step and gives null as soon as a step is missing or is not a dictionary. The
// result is borrowed from the tree, so it must not be freed and dies with the root.
plist_t at(plist_t node, std::initializer_list<const char*> path) {
  for (const char* key : path) {
    if (!node || plist_get_node_type(node) != PLIST_DICT) return nullptr;
    node = plist_dict_get_item(node, key);
  }
  return node;
}

// A missing node is reported as a failure but does not stop the test. The result is then 0, as it
// is for a node that is not an integer.
uint64_t uintAt(plist_t node, std::initializer_list<const char*> path) {
  uint64_t value = 0;
  plist_t n = at(node, path);
  EXPECT_NE(n, nullptr);
  if (n) plist_get_uint_val(n, &value);
  return value;
}

// The body is pasted in unescaped as the content of the root dictionary, so callers pass complete
// key and value elements.
std::string xml(const std::string& dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
         "<plist version=\"1.0\"><dict>" +
         dictBody + "</dict></plist>";
}

// The order counts: both lists are compared element by element with what keys() returns.
const std::vector<std::string> kAudio = {"AIFF", "MP3", "WAV", "AAC", "AppleLossless", "Audible"};
const std::vector<std::string> kVideo = {"H.264", "MPEG4", "H.264LC"};

void expectBuiltInAudio(plist_t audio) {
  EXPECT_EQ(keys(audio), kAudio);
  EXPECT_EQ(uintAt(audio, {"AppleLossless", "MaximumBitDepth"}), 32u);
  EXPECT_EQ(uintAt(audio, {"AppleLossless", "MaximumBitDepthUntruncated"}), 16u);
  EXPECT_EQ(uintAt(audio, {"MP3", "MaximumDataRate"}), 320u);
  // Starts as 1 because the expected value is 0; a read that failed would leave it unchanged and
  // be noticed. The second read works the other way round, from 0 to 1.
  uint8_t flag = 1;
  plist_get_bool_val(at(audio, {"Audible", "Type1"}), &flag);
  EXPECT_EQ(flag, 0);
  plist_get_bool_val(at(audio, {"AAC", "LC", "PerceptualNoiseSubsitution"}), &flag);
  EXPECT_EQ(flag, 1);
}

void expectBuiltInVideo(plist_t video) {
  EXPECT_EQ(keys(video), kVideo);
  EXPECT_EQ(uintAt(video, {"H.264", "Profiles", "B", "MaximumAverageBitRate"}), 10000u);
  EXPECT_EQ(uintAt(video, {"H.264", "MaximumPixelsPerSecond"}), 10368000u);
  EXPECT_EQ(uintAt(video, {"MPEG4", "MaximumHeight"}), 576u);
  EXPECT_EQ(uintAt(video, {"H.264LC", "MaximumWidth"}), 640u);
  double percent = 0;
  plist_get_real_val(at(video, {"H.264", "AppleVideoDRM", "MaximumEncryptionPercentage"}), &percent);
  // 12.5 and 6.25 have exact binary forms, so plain equality is enough.
  EXPECT_EQ(percent, 12.5);
  plist_get_real_val(at(video, {"H.264LC", "AppleVideoDRM", "MaximumEncryptionPercentage"}), &percent);
  EXPECT_EQ(percent, 6.25);
  char* profile = nullptr;
  plist_get_string_val(at(video, {"H.264LC", "Profile"}), &profile);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_NE(profile, nullptr);
  EXPECT_STREQ(profile, "B");
  std::free(profile);
}

std::string readFixture(const char* name) {
  QFile file(testsupport::dataFile(QString("sysinfo/") + name));
  // Does not stop the test: an unreadable fixture is named here and an empty text is returned.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll().toStdString();
}

}  // namespace

TEST(BuiltInCodecs, IsOneLineOfTheExpectedLength) {
  EXPECT_EQ(std::strlen(kBuiltInCodecs), 3825u);
  EXPECT_EQ(std::strchr(kBuiltInCodecs, '\n'), nullptr);
  // 38 is the length of the XML declaration, so the comparison covers exactly that prefix.
  EXPECT_EQ(std::strncmp(kBuiltInCodecs, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 38), 0);
}

TEST(CodecParse, FamilyOnlyGetsBothBuiltInDictionaries) {
  Parsed p(xml("<key>FamilyID</key><integer>11</integer>").c_str());
  ASSERT_NE(p.record, nullptr);
  EXPECT_EQ(p.record->familyId, 11u);
  expectBuiltInAudio(p.record->audioCodecs);
  expectBuiltInVideo(p.record->videoCodecs);
}

TEST(CodecParse, FallbackIsPerDictionary) {
  Parsed p(xml("<key>AudioCodecs</key><dict><key>Ogg</key><dict><key>Mono</key><true/></dict></dict>").c_str());
  ASSERT_NE(p.record, nullptr);
  EXPECT_EQ(p.record->familyId, 0u);
  EXPECT_EQ(keys(p.record->audioCodecs), std::vector<std::string>{"Ogg"});
  expectBuiltInVideo(p.record->videoCodecs);

  Parsed v(xml("<key>VideoCodecs</key><string>none</string>").c_str());
  ASSERT_NE(v.record, nullptr);
  expectBuiltInAudio(v.record->audioCodecs);
  // Whatever the device holds under the key is copied, of any type.
  ASSERT_NE(v.record->videoCodecs, nullptr);
  EXPECT_EQ(plist_get_node_type(v.record->videoCodecs), PLIST_STRING);
}

TEST(CodecParse, FamilyOfTheWrongTypeGivesZero) {
  // Nothing is converted: neither the text "11" nor the real 11.0 counts as family 11.
  for (const char* family : {"<string>11</string>", "<real>11.0</real>", "<true/>", "<dict/>"}) {
    Parsed p(xml(std::string("<key>FamilyID</key>") + family).c_str());
    ASSERT_NE(p.record, nullptr) << family;
    EXPECT_EQ(p.record->familyId, 0u) << family;
    // A bad family value does not keep the codec defaults from being filled in.
    EXPECT_NE(p.record->audioCodecs, nullptr);
  }
}

TEST(CodecParse, TextsThatDoNotParseGiveAnEmptyRecord) {
  // The last text ends at its zero byte, so the parser is given three bytes.
  for (const char* text : {"", "not xml", "<plist version=\"1.0\"><dict><key>FamilyID</key>", "\xFF\xFE<\x00"}) {
    Parsed p(text);
    ASSERT_NE(p.record, nullptr) << text;
    EXPECT_EQ(p.record->familyId, 0u);
    EXPECT_EQ(p.record->audioCodecs, nullptr);  // no defaults for a text that is not a property list
    EXPECT_EQ(p.record->videoCodecs, nullptr);
  }
  // A null pointer gives no record at all, unlike the empty string above, which gives an empty
  // one.
  EXPECT_EQ(sysinfo_extended_parse_from_xml(nullptr), nullptr);
}

// An array root is still a valid property list. That sets it apart from the unparsable texts, and
// so the defaults apply.
TEST(CodecParse, RootThatIsNotADictionaryGetsTheDefaults) {
  Parsed p("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>");
  ASSERT_NE(p.record, nullptr);
  EXPECT_EQ(p.record->familyId, 0u);
  expectBuiltInAudio(p.record->audioCodecs);
  expectBuiltInVideo(p.record->videoCodecs);
}

TEST(CodecParse, ReturnedNodesAreIndependentCopies) {
  const std::string text = xml("<key>AudioCodecs</key><dict><key>MP3</key><dict/></dict>");
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  Parsed first(buffer.data());
  Parsed second(buffer.data());
  ASSERT_NE(first.record, nullptr);
  ASSERT_NE(second.record, nullptr);
  // Overwrites the terminating zero as well, so a record that still pointed into the buffer would
  // show wrong keys or run on past its end.
  std::fill(buffer.begin(), buffer.end(), 'x');  // the input text is not referenced
  EXPECT_NE(first.record->audioCodecs, second.record->audioCodecs);
  EXPECT_NE(first.record->videoCodecs, second.record->videoCodecs);
  plist_free(second.record->audioCodecs);
  // Without this the destructor of second would free the same tree again.
  second.record->audioCodecs = nullptr;
  plist_free(second.record->videoCodecs);
  second.record->videoCodecs = nullptr;
  // The first record must still be whole after the trees of the second are gone, including the
  // video part, which both took from the built-in text.
  EXPECT_EQ(keys(first.record->audioCodecs), std::vector<std::string>{"MP3"});
  expectBuiltInVideo(first.record->videoCodecs);
}

TEST(CodecParse, RealDeviceDescriptions) {
  {
    const std::string text = readFixture("classic_6g.SysInfoExtended.plist");
    Parsed p(text.c_str());
    ASSERT_NE(p.record, nullptr);
    EXPECT_EQ(p.record->familyId, 11u);
    ASSERT_NE(p.record->audioCodecs, nullptr);
    ASSERT_NE(p.record->videoCodecs, nullptr);
    EXPECT_FALSE(keys(p.record->audioCodecs).empty());
    EXPECT_FALSE(keys(p.record->videoCodecs).empty());
  }
  {
    // Its own audio codecs, the built-in video codecs.
    const std::string text = readFixture("shuffle_4g.SysInfoExtended.plist");
    Parsed p(text.c_str());
    ASSERT_NE(p.record, nullptr);
    EXPECT_EQ(p.record->familyId, 133u);
    // Sorted on both sides because this device lists the same six codecs in another order.
    EXPECT_EQ(sorted(keys(p.record->audioCodecs)), sorted(kAudio));
    EXPECT_EQ(keys(p.record->audioCodecs)[0], "MP3");  // the device's order, not the built-in one
    expectBuiltInVideo(p.record->videoCodecs);
  }
  {
    const std::string text = readFixture("nano_7g.SysInfoExtended.plist");
    Parsed p(text.c_str());
    ASSERT_NE(p.record, nullptr);
    EXPECT_EQ(p.record->familyId, 18u);
    expectBuiltInAudio(p.record->audioCodecs);
    expectBuiltInVideo(p.record->videoCodecs);
  }
}

TEST(CodecParse, TruncatedAndRandomTextsNeverCrash) {
  const std::string good = readFixture("shuffle_4g.SysInfoExtended.plist");
  // The fixed seed gives the same damaged texts on every run, so a failure can be repeated.
  std::mt19937 random(777);
  // The step grows with the length: up to 16 bytes every prefix is tried, from 16 it goes to 18,
  // and later steps are about a sixteenth of the length.
  for (size_t n = 0; n < good.size(); n += 1 + n / 16) {
    Parsed p(good.substr(0, n).c_str());
    ASSERT_NE(p.record, nullptr) << n;
  }
  for (int round = 0; round < 500; ++round) {
    std::string text = good;
    // The new bytes run from 1 to 255. A zero would end the C string early and turn this into
    // another truncation test.
    for (int i = 0; i < 4; ++i) text[random() % text.size()] = static_cast<char>(1 + random() % 255);
    Parsed p(text.c_str());
    ASSERT_NE(p.record, nullptr);
  }
}
