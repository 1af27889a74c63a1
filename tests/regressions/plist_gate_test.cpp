// SPDX-License-Identifier: LGPL-2.1-or-later
// The parsing gate: what it counts in XML markup, what it finds in a binary
// list's object table, and the caps and forms of each source.
#include "binary_plist_writer.h"
#include "test_support.h"

#include <plistgate/plist_frame.h>
#include <plistgate/plist_gate.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using plistgate::Source;
using plistgate::Verdict;
using testsupport::BinaryPlist;

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The declaration and the plist tags add no container level, so the depth of a text is the depth
// of the body alone. Bodies may hold a NUL, since they travel as std::string with their size.
std::string document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// Container levels of a parsed tree (the root counts as one when it is one).
unsigned treeDepth(plist_t node) {
  // Works by recursion: a scalar gives 0 and a container gives one more than its deepest child, so
  // an empty dictionary gives 1 and an array holding only that dictionary gives 2. The result
  // checks the gate's count against the tree libplist really built.
  const plist_type type = plist_get_node_type(node);
  if (type != PLIST_ARRAY && type != PLIST_DICT) return 0;
  unsigned deepest = 0;
  if (type == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
      deepest = std::max(deepest, treeDepth(plist_array_get_item(node, i)));
  } else {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    // The value is null again before each call, so a null after the call means the iterator has
    // run out.
    for (plist_t value = nullptr;; value = nullptr) {
      plist_dict_next_item(node, iter, nullptr, &value);
      if (!value) break;
      deepest = std::max(deepest, treeDepth(value));
    }
    // libplist allocates the iterator on the heap and leaves it to the caller to release.
    std::free(iter);
  }
  return deepest + 1;
}

// The text is a std::string rather than a C string so that a case can carry a NUL byte inside a
// tag.
struct XmlCase {
  const char* name;
  std::string text;
  Verdict verdict;
  unsigned depth;  // of the tree libplist builds, when accepted
};

// Each text goes through check(); the accepted ones are then parsed, and the tree's depth is
// compared with the expected one. The gate must agree with libplist on what counts as markup: if
// it saw a closer that libplist skips, its count would fall while the real tree kept growing.
TEST(PlistGate, XmlNestingIsCountedAsLibplistReadsTheMarkup) {
  const unsigned limit = plistgate::kMaxDepth;
  // 2000 lies beyond the depth limit, so one string serves both ways: where the openers count the
  // verdict is TooDeep, and where they are hidden the text is accepted at depth 1.
  const std::string deep = repeat("<array>", 2000);
  const std::string hiddenOpeners = repeat("<!-- <array> -->", 2000);
  // The limit applies to levels, not to the number of containers: 6000 empty ones side by side in
  // one array make a depth of 2. In the NUL case the explicit length of 9 keeps the bytes after
  // the NUL; without it the string would end at "<array".
  const XmlCase cases[] = {
      {"at the limit", document(repeat("<array>", limit) + repeat("</array>", limit)), Verdict::Accepted, limit},
      {"one beyond", document(repeat("<array>", limit + 1) + repeat("</array>", limit + 1)), Verdict::TooDeep, 0},
      {"an empty container at the limit counts as a level",
       document(repeat("<array>", limit) + "<dict/>" + repeat("</array>", limit)), Verdict::TooDeep, 0},
      {"empty containers side by side", document("<array>" + repeat("<dict/><array/>", 3000) + "</array>"),
       Verdict::Accepted, 2},
      // Closing tags hidden where libplist does not see them still close nothing.
      {"closers in comments", document(repeat("<array><!-- </array> -->", 2000)), Verdict::TooDeep, 0},
      {"closers in CDATA", document(repeat("<array><![CDATA[</array>]]>", 2000)), Verdict::TooDeep, 0},
      {"closers in processing instructions", document(repeat("<array><?pi </array>?>", 2000)), Verdict::TooDeep, 0},
      {"closers in a DOCTYPE subset", document(deep + "<!DOCTYPE x [" + repeat("</array>", 2000) + "]>"),
       Verdict::TooDeep, 0},
      // Opening tags hidden the same way open nothing.
      {"openers in comments", document("<array>" + hiddenOpeners + "</array>"), Verdict::Accepted, 1},
      {"openers in CDATA", document("<array><string><![CDATA[" + deep + "]]></string></array>"), Verdict::Accepted, 1},
      {"openers in a processing instruction", document("<?pi " + deep + "?><array/>"), Verdict::Accepted, 1},
      {"openers in a DOCTYPE subset",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [" + deep + "]><plist version=\"1.0\"><array/></plist>",
       Verdict::Accepted, 1},
      // libplist ends a PI at the first "?>" outside quotes: the comment
      // opener inside the quotes hides nothing.
      {"a quoted ?> in a PI", document("<?pi \"?><!--\" ?>" + deep + "-->"), Verdict::TooDeep, 0},
      // libplist reads a tag's name up to a NUL byte.
      {"a NUL inside a tag name", document(repeat(std::string("<array\0x>", 9), 2000)), Verdict::TooDeep, 0},
      {"a quoted '>' inside a tag", document(repeat("<array a=\">\">", 2000)), Verdict::TooDeep, 0},
      {"an unterminated comment", document("<array><!-- </array>"), Verdict::Malformed, 0},
      {"a tag without its '>'", document("<array <dict>"), Verdict::Malformed, 0},
      {"a stray closer", document("</array>"), Verdict::Malformed, 0},
  };
  for (const XmlCase& c : cases) {
    std::string reason;
    EXPECT_EQ(plistgate::check(c.text.data(), c.text.size(), Source::DeviceChannel, &reason), c.verdict) << c.name;
    // A reason is given exactly when the text is not accepted, so callers can rely on an empty
    // reason for an accepted list.
    EXPECT_EQ(reason.empty(), c.verdict == Verdict::Accepted) << c.name << ": " << reason;
    // A refused text has no tree to measure, and its depth field is just a 0 to fill the row.
    if (c.verdict != Verdict::Accepted) continue;
    plist_t root = plistgate::parse(c.text.data(), c.text.size(), Source::DeviceChannel);
    ASSERT_NE(root, nullptr) << c.name;
    EXPECT_EQ(treeDepth(root), c.depth) << c.name;
    plist_free(root);
  }
}

// A chain of `levels` arrays, the innermost holding one number.
std::string binaryChain(size_t levels) {
  // Built from the inside out, because an array is given the index of an object that already
  // exists. The last array written is therefore the root; with 0 levels the root is the number
  // itself.
  BinaryPlist b;
  size_t node = b.number(7);
  for (size_t i = 0; i < levels; ++i) node = b.array({node});
  return b.bytes(node);
}

// The verdicts depend on following references, not on the size of the file: a small list may
// expand enormously, and a large one may be harmless. Depth, expansion and cycles each have a
// verdict of their own, and each case is built to meet just one of them.
TEST(PlistGate, BinaryListsAreBoundedInDepthAndExpansion) {
  const unsigned limit = plistgate::kMaxDepth;
  // Each of 40 arrays holds the next one 16 times: 16^40 nodes in 3 KB.
  BinaryPlist bomb;
  size_t node = bomb.number(1);
  // Only 41 objects are written and the nesting is 40, far below the depth limit, so the refusal
  // has to come from the count of expanded nodes.
  for (int i = 0; i < 40; ++i) node = bomb.array(std::vector<size_t>(16, node));
  // A cycle through two dictionaries.
  BinaryPlist cyclic;
  // Objects are numbered from 0 in the order they are written. The key is object 0, so the
  // dictionaries become 1 and 2 and each can name the other by a fixed number; writing anything
  // before them would break the cycle.
  const size_t key = cyclic.text("k");
  cyclic.dict({{key, 2}});  // object 1 refers to object 2, written next
  cyclic.dict({{key, 1}});
  // 100,000 elements sharing one number: wide, shared, and legitimate.
  BinaryPlist wide;
  const size_t shared = wide.number(5);
  // Expanded, this is 100,001 nodes at a depth of 1, which the bound on expansion has to let
  // through.
  const size_t wideRoot = wide.array(std::vector<size_t>(100000, shared));
  struct Case {
    const char* name;
    std::string bytes;
    Verdict verdict;
  };
  const Case cases[] = {
      {"a chain at the limit", binaryChain(limit), Verdict::Accepted},
      {"a chain one beyond", binaryChain(limit + 1), Verdict::TooDeep},
      {"a chain 120,000 deep", binaryChain(120000), Verdict::TooDeep},
      {"shared references", bomb.bytes(node), Verdict::TooManyNodes},
      {"a cycle", cyclic.bytes(1), Verdict::Cycle},
      {"one wide array of a shared number", wide.bytes(wideRoot), Verdict::Accepted},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(plistgate::check(c.bytes.data(), c.bytes.size(), Source::DeviceChannel, &reason), c.verdict)
        << c.name << ": " << reason;
  }
  // Index 5 is the wide array, the last row of the table; a row inserted before it would move it.
  plist_t root = plistgate::parse(cases[5].bytes.data(), cases[5].bytes.size(), Source::DeviceChannel);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(plist_array_get_size(root), 100000u);
  plist_free(root);
}

// One accepted list is changed a few bytes at a time, so each verdict can be put down to a single
// field.
TEST(PlistGate, BinaryOffsetsLengthsAndReferencesMustStayInsideTheList) {
  BinaryPlist b;
  const size_t text = b.text("hello");
  const size_t root = b.array({text});
  const std::string good = b.bytes(root);
  // If the unpatched list were refused, the patched verdicts would prove nothing, so the test
  // stops here.
  ASSERT_EQ(plistgate::check(good.data(), good.size(), Source::DeviceChannel), Verdict::Accepted);
  // Layout: magic, "hello" at 8 (6 bytes), the array at 14 (5 bytes), the
  // offset table at 19 (two 8-byte offsets), the 32-byte trailer.
  const size_t table = 19, trailer = good.size() - 32;
  // Pins the layout the patch positions are computed from: 19 bytes before the table and two
  // offsets of 8 bytes put the trailer at 35. If the writer changed its widths, the patches would
  // hit other fields.
  ASSERT_EQ(trailer, table + 16);
  struct Patch {
    const char* name;
    size_t at;
    std::string bytes;
    Verdict verdict;
  };
  // Numbers are big-endian, so a patch to the last byte of a field changes its low byte. The list
  // has objects 0 and 1, so a reference or root index of 2 is the first one out of range. The text
  // that runs into the table claims 32 bytes starting at 11 and would end at 43, past the table at
  // 19.
  const Patch patches[] = {
      {"a reference past the last object", 15, std::string("\0\0\0\x02", 4), Verdict::OutOfRange},
      {"an offset into the table", table + 15, std::string(1, char(table)), Verdict::OutOfRange},
      {"an offset into the magic", table + 7, std::string(1, '\x03'), Verdict::OutOfRange},
      {"a shorter text", 8, std::string(1, '\x53'), Verdict::Accepted},
      {"a text running into the table", 8, std::string("\x5F\x10\x20", 3), Verdict::OutOfRange},
      {"a length of 16 bytes", 8, std::string("\x5F\x14", 2), Verdict::Malformed},
      {"an unknown object type", 8, std::string(1, '\x75'), Verdict::Malformed},
      {"a root index past the last object", trailer + 23, std::string(1, '\x02'), Verdict::OutOfRange},
      {"a table past the trailer", trailer + 31, std::string(1, '\xF0'), Verdict::OutOfRange},
      {"references 9 bytes wide", trailer + 7, std::string(1, '\x09'), Verdict::Malformed},
      {"no objects", trailer + 15, std::string(1, '\0'), Verdict::Malformed},
  };
  for (const Patch& p : patches) {
    std::string bytes = good;
    // As many bytes are replaced as are put in, so the length stays the same and the table and
    // trailer do not move.
    bytes.replace(p.at, p.bytes.size(), p.bytes);
    std::string reason;
    EXPECT_EQ(plistgate::check(bytes.data(), bytes.size(), Source::DeviceChannel, &reason), p.verdict)
        << p.name << ": " << reason;
  }
}

// Sharing must not be mistaken for a cycle, and a shared dictionary must count once for each
// parent that refers to it.
TEST(PlistGate, SharedObjectsOfARealWriterStillGiveTheRightCounters) {
  // As a writer that uniques its objects makes it: one "_PhysicalSize" key,
  // one number for equal sizes, and one category dictionary shared by two
  // parents.
  BinaryPlist b;
  const size_t physical = b.text("_PhysicalSize");
  const size_t free = b.text("_FreeSize");
  const size_t kb4 = b.number(4096), kb8 = b.number(8192);
  // This one dictionary of 4096 bytes stands under six keys: Music, Movie, Application, Book,
  // CameraRoll and the inner Photo.
  const size_t small = b.dict({{physical, kb4}});
  const size_t media = b.dict({{physical, kb8}, {b.text("Music"), small}, {b.text("Movie"), small}});
  const size_t params = b.dict({{physical, b.number(1u << 20)},
                                {free, kb8},
                                {b.text("Application"), small},
                                {b.text("Book"), small},
                                {b.text("Media"), media},
                                {b.text("Photo"), b.dict({{b.text("CameraRoll"), small}, {b.text("Photo"), small}})}});
  const std::string bytes = b.bytes(b.dict({{b.text("Params"), params}}));
  ASSERT_EQ(plistgate::check(bytes.data(), bytes.size(), Source::AssetMetrics), Verdict::Accepted);
  std::unique_ptr<IPod> device(new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE));
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The counters are in KB: 1u << 20 bytes give 1024 and 8192 bytes give 8. Photo space is the sum
  // of its two entries, 4 + 4 = 8, although both are the same object in the file.
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 1024.0);
  EXPECT_EQ(device->getUsedFreeSpaceKB(), 8.0);
  EXPECT_EQ(device->getUsedAppSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedBookSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedAudioSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedVideoSpaceKB(), 4.0);
  EXPECT_EQ(device->getUsedPhotoSpaceKB(), 8.0);
}

TEST(PlistGate, EachSourceHasItsCapAndItsForms) {
  const std::string xml = document("<dict><key>a</key><integer>1</integer></dict>");
  BinaryPlist b;
  const std::string binary = b.bytes(b.dict({{b.text("a"), b.number(1)}}));
  struct Case {
    Source source;
    // Whether the source takes XML and whether it takes binary lists; a form it does not take must
    // give WrongForm, even when the list itself is well made.
    bool xml, binary;
  };
  for (const Case c : {Case{Source::VolumeFile, true, true}, Case{Source::ScsiPages, true, false},
                       Case{Source::DeviceChannel, true, true}, Case{Source::AssetMetrics, false, true},
                       Case{Source::PairRecord, true, true}, Case{Source::UsbmuxdMessage, true, true}}) {
    const char* name = plistgate::sourceName(c.source);
    EXPECT_EQ(plistgate::check(xml.data(), xml.size(), c.source), c.xml ? Verdict::Accepted : Verdict::WrongForm) << name;
    EXPECT_EQ(plistgate::check(binary.data(), binary.size(), c.source),
              c.binary ? Verdict::Accepted : Verdict::WrongForm)
        << name;
    EXPECT_EQ(plistgate::check(nullptr, 0, c.source), Verdict::Empty) << name;
    // Padding after the root element is read as white space by libplist.
    const size_t cap = plistgate::maxBytes(c.source);
    // Fills the text up to exactly the cap, which must still be accepted. The subtraction is
    // unsigned, so the cap has to be at least the length of the XML.
    std::string atCap = xml + std::string(cap - xml.size(), ' ');
    if (!c.xml) atCap = binary;  // binary lists cannot be padded
    EXPECT_EQ(plistgate::check(atCap.data(), atCap.size(), c.source), Verdict::Accepted) << name;
    // Nothing but spaces is neither form of list, yet the verdict is TooLarge: the size is judged
    // before the form.
    const std::string over(cap + 1, ' ');
    EXPECT_EQ(plistgate::check(over.data(), over.size(), c.source), Verdict::TooLarge) << name;
  }
}

TEST(PlistGate, ARefusalLogsOneLineAndAFailedParseNone) {
  const std::string deep = binaryChain(5000);
  {
    // Each capture lives in its own block, so the second one starts without the first one's line.
    testsupport::LogCapture log;
    EXPECT_EQ(plistgate::parse(deep.data(), deep.size(), Source::AssetMetrics), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "zephlin");
    EXPECT_NE(lines[0].message.find("asset metrics"), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find("deeper than 1024"), std::string::npos) << lines[0].message;
  }
  {
    testsupport::LogCapture log;
    // The dictionary has a key without a value and is not closed. parse() gives null here too, but
    // without a line, so a null result alone does not mean that the gate logged a refusal.
    const std::string junk = "<plist><dict><key>a</key></plist>";
    EXPECT_EQ(plistgate::parse(junk.data(), junk.size(), Source::DeviceChannel), nullptr);
    EXPECT_TRUE(log.lines().empty());
  }
}

// admit() is parse()'s admission without the parse: the same verdict and
// the same log line, for every kind of refusal and for an accepted list.
TEST(PlistGate, AdmittingGivesTheVerdictAndTheLineOfAParse) {
  std::string arrays;
  // 1100 levels are just enough to pass the limit of 1024.
  for (int i = 0; i < 1100; ++i) arrays += "<array>";
  const struct {
    const char* label;
    std::string bytes;
    Source source;
    Verdict verdict;
  } cases[] = {
      {"accepted", document("<dict><key>a</key><true/></dict>"), Source::VolumeFile, Verdict::Accepted},
      {"empty", std::string(), Source::VolumeFile, Verdict::Empty},
      {"too large", std::string(plistgate::maxBytes(Source::ScsiPages) + 1, ' '), Source::ScsiPages, Verdict::TooLarge},
      {"wrong form", document("<dict/>"), Source::AssetMetrics, Verdict::WrongForm},
      {"too deep", document(arrays), Source::VolumeFile, Verdict::TooDeep},
      {"too deep, binary", binaryChain(5000), Source::DeviceChannel, Verdict::TooDeep},
      {"malformed", document("<dict><!-- unterminated"), Source::VolumeFile, Verdict::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared outside the blocks because the lines are compared after both captures have ended.
    std::vector<testsupport::LogLine> admitted, parsed;
    {
      testsupport::LogCapture log;
      EXPECT_EQ(plistgate::admit(c.bytes.data(), c.bytes.size(), c.source), c.verdict);
      admitted = log.lines();
    }
    {
      testsupport::LogCapture log;
      // Starts as Empty, which only one case expects, so in the others the check passes only if
      // parse() writes the verdict.
      Verdict verdict = Verdict::Empty;
      plist_t root = plistgate::parse(c.bytes.data(), c.bytes.size(), c.source, nullptr, &verdict);
      if (root) plist_free(root);
      EXPECT_EQ(verdict, c.verdict);
      parsed = log.lines();
    }
    // Empty input is refused without a log line, as the one exception; any other refusal in the
    // table logs exactly one.
    ASSERT_EQ(admitted.size(), c.verdict == Verdict::Accepted || c.verdict == Verdict::Empty ? 0u : 1u);
    // Must hold before the loop below, which uses one index for both lists.
    ASSERT_EQ(admitted.size(), parsed.size());
    for (size_t i = 0; i < admitted.size(); ++i) EXPECT_EQ(admitted[i].message, parsed[i].message);
  }
}

TEST(PlistGate, TextsThatHoldANulAreSaidSoOncePerList) {
  // libplist cuts an ASCII text at its NUL as it parses, and its UTF-16
  // texts are read up to one: neither happens without a word.
  BinaryPlist b;
  // The explicit lengths, 5 here and 3 below, keep the NUL and what follows it; a bare literal
  // would already end there and the list would hold nothing to report.
  const size_t ascii = b.text(std::string("ab\0cd", 5));
  const size_t wide = b.unicode(std::u16string(u"x\0y", 3));
  const size_t plain = b.text("plain");
  const std::string bytes = b.bytes(b.dict({{b.text("a"), ascii}, {b.text("w"), wide}, {b.text("p"), plain}}));
  // Capturing starts before the parse and lasts through parseDictionary(), so the count of one
  // line covers both steps: two affected texts share a line, and reading the tree adds none.
  testsupport::LogCapture log;
  plist_t root = plistgate::parse(bytes.data(), bytes.size(), Source::DeviceChannel);
  ASSERT_NE(root, nullptr);
  QMap<QString, DeviceInfos> tree;
  parseDictionary(root, tree);
  // The values are read from the map after the tree is gone, so the map must not point into it.
  plist_free(root);
  EXPECT_EQ(tree.value("a").value, "ab");
  EXPECT_EQ(tree.value("w").value, "x");
  EXPECT_EQ(tree.value("p").value, "plain");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("zephlin", 1,
                           "a property list from the device channel holds 2 texts with a NUL byte: each is read up to it"));
}

// Puts the body's length before it as four bytes, highest first: a body of 258 bytes gets the
// prefix 0, 0, 1, 2.
std::string framed(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string prefix{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return prefix + body;
}

// Reads one stream frame by frame, as a receiver would: the caller keeps the position and moves it
// on by what decodeFrame() says it consumed, and frees each message it is given.
TEST(PlistFrame, StreamsAreCutIntoMessagesThatPassTheGate) {
  BinaryPlist b;
  const std::string binary = b.bytes(b.dict({{b.text("Status"), b.text("Complete")}}));
  const std::string xml = document("<dict><key>Command</key><string>Browse</string></dict>");
  // Four frames in order: XML, binary, one of length zero, and one nested too deep for the gate.
  const std::string stream = framed(xml) + framed(binary) + std::string(4, '\0') + framed(binaryChain(3000));
  size_t at = 0, consumed = 0;
  plist_t message = nullptr;
  int format = 0;
  ASSERT_EQ(plistgate::decodeFrame(stream.data(), stream.size(), &consumed, &message, &format),
            plistgate::FrameStatus::Complete);
  // The format tells the forms apart: 100 for the XML frame, 200 for the binary one below.
  EXPECT_EQ(format, 100);
  EXPECT_EQ(consumed, xml.size() + 4);
  plist_free(message);
  at += consumed;
  ASSERT_EQ(plistgate::decodeFrame(stream.data() + at, stream.size() - at, &consumed, &message, &format),
            plistgate::FrameStatus::Complete);
  EXPECT_EQ(format, 200);
  plist_free(message);
  at += consumed;
  EXPECT_EQ(plistgate::decodeFrame(stream.data() + at, stream.size() - at, &consumed, &message, &format),
            plistgate::FrameStatus::Empty);
  // A frame of length zero is only its prefix, so the position still has to move by 4 or the
  // reader would stay on it.
  EXPECT_EQ(consumed, 4u);
  at += consumed;
  // The prefix promises far more than the 100 bytes offered. The position is not moved after this,
  // so the next call sees the same frame again, this time whole.
  EXPECT_EQ(plistgate::decodeFrame(stream.data() + at, 100, &consumed, &message, &format),
            plistgate::FrameStatus::Truncated);
  EXPECT_EQ(plistgate::decodeFrame(stream.data() + at, stream.size() - at, &consumed, &message, &format),
            plistgate::FrameStatus::Refused);
  // The pointer still held the message freed above, so null here shows that decodeFrame() clears
  // it when it refuses a frame.
  EXPECT_EQ(message, nullptr);
  // The refused frame is consumed to its end, which leaves the position where a following frame
  // would start.
  EXPECT_EQ(at + consumed, stream.size());

  const uint32_t over = static_cast<uint32_t>(plistgate::maxBytes(Source::DeviceChannel)) + 1;
  const std::string huge{char(over >> 24), char(over >> 16), char(over >> 8), char(over), 'x'};
  EXPECT_EQ(plistgate::decodeFrame(huge.data(), huge.size(), &consumed, &message, &format),
            plistgate::FrameStatus::TooLarge);
  // Here consumed is the 5 bytes that were passed in, not the length the prefix claims, so it
  // stays within the buffer.
  EXPECT_EQ(consumed, huge.size());
}

}  // namespace
