// SPDX-License-Identifier: LGPL-2.1-or-later
// The plain reader of description lists against libplist's reading of the
// same texts: what it accepts converts to parseDictionary's tree, what it
// declines is still described, through libplist, and the real devices'
// files are described alike either way.
#include "diskmode/plain_list.h"
#include "diskmode/plain_list_tree.h"
#include "test_support.h"

#include <zephlin/disk_description.h>
#include <zephlin/value_tree.h>

#include <plist/plist.h>
#include <plistgate/plist_gate.h>
#include <plistgate/text_limit.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Tree = QMap<QString, DeviceInfos>;

// The tree as one text, for comparisons whose failures show the difference.
QString dump(const Tree& tree, int depth = 0) {
  // Writes a line per entry and then its children, indented by two more spaces. QMap iterates in
  // key order, so two trees give the same text whatever order their keys were added in. A null
  // value shows as (null) and an empty one as "", which keeps the two apart in a comparison.
  QString out;
  for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
    out += QString(depth * 2, ' ') + "[" + it.key() + "] = " + (it->value.isNull() ? "(null)" : "\"" + it->value + "\"") +
           "\n" + dump(it->children, depth + 1);
  }
  return out;
}

// libplist's tree of the text, through parseDictionary; `parsed` false when
// libplist gives no dictionary.
Tree libplistTree(const QByteArray& text, bool& parsed) {
  // Starts as null, so the checks below also hold when the text gives no tree.
  plist_t root = nullptr;
  plist_from_xml(text.constData(), static_cast<uint32_t>(text.size()), &root);
  // A text can parse and still have another root, such as an array. Then parsed is false and the
  // tree stays empty, but the root is still freed below.
  parsed = root && plist_get_node_type(root) == PLIST_DICT;
  Tree tree;
  if (parsed) parseDictionary(root, tree);
  if (root) plist_free(root);
  return tree;
}

// The plain reader's tree of the text; `accepted` false when it declines.
Tree plainTree(const QByteArray& text, bool& accepted) {
  PlainList list;
  // When the text is declined the tree is returned empty. An empty root dictionary gives an empty
  // tree too, so a caller has to look at accepted to tell them apart.
  accepted = list.read(text.constData(), static_cast<size_t>(text.size()));
  Tree tree;
  if (accepted) plainListTree(list, tree);
  return tree;
}

// Wrats the body in the XML declaration, the DOCTYPE, the plist element and a root dictionary, so
// the body consists of keys and their values alone.
QByteArray document(const std::string& body) {
  return QByteArray::fromStdString(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n" +
      body + "\n</dict>\n</plist>\n");
}

// Puts the given number of dictionaries inside one another with one leaf in the innermost:
// nested(1) is <key>n</key><dict><key>leaf</key><string>x</string></dict>. The root that
// document() adds makes one level more, so nested(kMaxDepth - 1) has kMaxDepth dictionaries and is
// accepted, while nested(kMaxDepth) is one too deep.
std::string nested(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "<key>n</key><dict>";
  s += "<key>leaf</key><string>x</string>";
  for (int i = 0; i < levels; ++i) s += "</dict>";
  return s;
}

// One text for both readers. The gate and libplist must take every one of them; the flag says
// whether the plain reader does as well.
struct Case {
  const char* label;
  QByteArray text;
  bool accepted;  // by the plain reader
};

// The accepted rows come first, then those the plain reader leaves to libplist. Some declined rows
// carry a second key, j, so that the tree expected from libplist has an entry even if the value of
// k gives none; the test below does not allow an empty tree for a text with keys.
std::vector<Case> cases() {
  const std::string longKey(300, 'k');
  // Exactly as long as the limit allows, which is accepted. The row for a text over the limit adds
  // a single s.
  const std::string longest(plistgate::kMaxTextBytes, 's');
  // Several rows sit right at an edge. 18446744073709551615 is the largest unsigned 64-bit integer
  // and is accepted; one more is declined. In the data AB==, A is 000000 and B is 000001: the one
  // byte takes the first eight bits and leaves 0001, bits that do not belong to any byte, while in
  // AA== the rest is zero.
  return {
      {"every kind of value", document(
          "<key>Name</key><string> Pocket \xc3\xa9 \"quoted\" a>b \r\n</string>"
          "<key>Empty</key><string></string><key></key><string>empty key</string>"
          "<key>" + longKey + "</key><string>key too long to read</string>"
          "<key>Longest</key><string>" + longest + "</string>"
          "<key>Zero</key><integer>0</integer><key>Minus</key><integer>-5</integer>"
          "<key>Wrapped</key><integer>18446744073709551615</integer>"
          "<key>Least</key><integer>-9223372036854775808</integer>"
          "<key>Real</key><real>2.9</real><key>NegativeReal</key><real>-2.9e0</real>"
          "<key>Huge</key><real>1E300</real><key>Yes</key><true/><key>No</key><false/>"
          "<key>Blob</key><data>\n\tAAEC\r\n /w==\n</data><key>Two</key><data>AAE=</data>"
          "<key>Empty dict</key><dict/><key>Empty array</key><array/>"
          "<key>Nested</key><dict><key>a</key><dict><key>b</key><integer>1</integer></dict></dict>"
          "<key>Set</key><array><string>b</string><key>a</key><integer>7</integer><true/><data>AA==</data>"
          "<array><string>deep</string></array><dict><key>FormatId</key><integer>3</integer></dict>"
          "<dict><key>FormatId</key><integer>3</integer><key>W</key><integer>2</integer></dict></array>"),
       true},
      {"no declaration, the older DOCTYPE", QByteArray(
          "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
          "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>"),
       true},
      {"an empty root", QByteArray("<plist version=\"1.0\"><dict/></plist>\n"), true},
      {"nesting at the bound", document(nested(PlainList::kMaxDepth - 1)), true},
      // Declined, and libplist reads them.
      {"an entity", document("<key>k</key><string>a &amp; b</string>"), false},
      {"a character reference", document("<key>k</key><string>&#233;</string>"), false},
      {"a comment", document("<!-- c --><key>k</key><string>v</string>"), false},
      {"CDATA", document("<key>k</key><string><![CDATA[<v>]]></string>"), false},
      {"a processing instruction", document("<?pi x?><key>k</key><string>v</string>"), false},
      {"an attribute", document("<key>k</key><dict id=\"1\"><key>a</key><true/></dict>"), false},
      {"white space in a tag", document("<key>k</key><string >v</string >"), false},
      {"an empty string tag", document("<key>k</key><string/>"), false},
      {"a key twice", document("<key>k</key><string>1</string><key>j</key><true/><key>k</key><string>2</string>"),
       false},
      {"two keys in a row", document("<key>k</key><key>v</key>"), false},
      {"a date", document("<key>k</key><date>2020-01-01T00:00:00Z</date><key>j</key><true/>"), false},
      {"a text over the limit", document("<key>k</key><string>" + longest + "s</string><key>j</key><true/>"), false},
      {"nesting beyond the bound", document(nested(PlainList::kMaxDepth)), false},
      {"an octal integer", document("<key>k</key><integer>010</integer>"), false},
      {"a hexadecimal integer", document("<key>k</key><integer>0x10</integer>"), false},
      {"a signed integer", document("<key>k</key><integer>+5</integer>"), false},
      {"an integer beyond 64 bits", document("<key>k</key><integer>18446744073709551616</integer>"), false},
      {"an integer with white space", document("<key>k</key><integer> 5</integer>"), false},
      {"an empty integer", document("<key>k</key><integer></integer>"), false},
      {"a real without digits before its point", document("<key>k</key><real>.5</real>"), false},
      {"a real in hexadecimal", document("<key>k</key><real>0x1p3</real>"), false},
      {"data with bits past its end", document("<key>k</key><data>AB==</data>"), false},
      {"data not in whole groups", document("<key>k</key><data>AAA</data>"), false},
      {"data with a foreign byte", document("<key>k</key><data>AA*A</data>"), false},
      {"empty data", document("<key>k</key><data></data><key>j</key><true/>"), false},
      {"no plist element", QByteArray("<dict><key>k</key><string>v</string></dict>"), false},
      {"bytes after the list", document("<key>k</key><string>v</string>") + "<junk>", false},
  };
}

TEST(PlainList, AcceptsItsSubsetAsLibplistReadsItAndDeclinesTheRest) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    // The gate has to admit the text first, so that a refusal seen below is the plain reader's own
    // and not the gate's.
    ASSERT_EQ(plistgate::admit(c.text.constData(), static_cast<size_t>(c.text.size()), plistgate::Source::VolumeFile),
              plistgate::Verdict::Accepted);
    bool parsed = false, accepted = false;
    const Tree expected = libplistTree(c.text, parsed);
    ASSERT_TRUE(parsed);
    // Guards the comparisons below: with an empty expected tree they would hold without having
    // compared anything.
    ASSERT_FALSE(expected.isEmpty() && c.text.contains("<key>"));
    const Tree plain = plainTree(c.text, accepted);
    EXPECT_EQ(accepted, c.accepted);
    // A declined text leaves the plain tree empty, so there is nothing to compare; the description
    // read below covers those rows.
    if (accepted) {
      EXPECT_EQ(dump(plain), dump(expected));
    }

    // Described from a volume, by whichever reader: what libplist's tree
    // holds is in the description, and the text is kept as it came.
    testsupport::TempDir dir;
    dir.writeFile("iPod_Control/Device/SysInfoExtended", c.text);
    const DiskDescription d = readDiskDescription(dir.path(), DISK_DESCRIPTION_NO_SCSI);
    ASSERT_EQ(d.attempts.size(), 3);
    EXPECT_EQ(d.attempts[0].status, DISK_DESCRIPTION_READ);
    EXPECT_EQ(d.xml, c.text);
    Tree described;
    // Picks just the keys libplist found, because the description holds entries of its own
    // besides, such as the kept text under SysInfoExtended. A key that is missing from the
    // description gives a default entry, which then shows up in the comparison.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) described.insert(it.key(), d.infos.value(it.key()));
    EXPECT_EQ(dump(described), dump(expected));
  }
}

// The gate's refusal of a description text is said once: the plain reader
// never sees the text, and libplist's path does not admit it again.
TEST(PlainList, ATextTheGateRefusesIsRefusedOnce) {
  std::string deep;
  // Opens 1100 dictionaries and closes none of them; document() adds the end of the root alone.
  // The refusal expected below is the one for depth.
  for (int i = 0; i < 1100; ++i) deep += "<key>n</key><dict>";
  testsupport::TempDir dir;
  dir.writeFile("iPod_Control/Device/SysInfoExtended", document(deep));
  testsupport::LogCapture log;
  const DiskDescription d = readDiskDescription(dir.path(), DISK_DESCRIPTION_NO_SCSI);
  ASSERT_EQ(d.attempts.size(), 3);
  EXPECT_EQ(d.attempts[0].status, DISK_DESCRIPTION_NOT_A_DESCRIPTION);
  size_t refusals = 0;
  // rfind with position 0 looks for the phrase at the start of the message and nowhere else. The
  // comparison gives 0 or 1, so the sum counts the lines that begin with it.
  for (const testsupport::LogLine& line : log.lines())
    refusals += line.message.rfind("refused a property list from the volume file: nested too deeply", 0) == 0;
  EXPECT_EQ(refusals, 1u);
}

// Three texts fail in different ways: a byte order mark stands before the list, a string is never
// closed, and the root is an array instead of a dictionary.
TEST(PlainList, ATextNeitherReaderReadsIsNoDescription) {
  for (const QByteArray& text : {QByteArray("\xef\xbb\xbf<plist version=\"1.0\"><dict/></plist>"),
                                 QByteArray("<plist version=\"1.0\"><dict><key>k</key><string>v</dict></plist>"),
                                 QByteArray("<plist version=\"1.0\"><array><string>v</string></array></plist>")}) {
    SCOPED_TRACE(text.constData());
    // Starts as true, so the check after the call holds because the reader declined, not because
    // of the initial value.
    bool accepted = true;
    plainTree(text, accepted);
    EXPECT_FALSE(accepted);
    testsupport::TempDir dir;
    dir.writeFile("iPod_Control/Device/SysInfoExtended", text);
    const DiskDescription d = readDiskDescription(dir.path(), DISK_DESCRIPTION_NO_SCSI);
    ASSERT_EQ(d.attempts.size(), 3);
    EXPECT_EQ(d.attempts[0].status, DISK_DESCRIPTION_NOT_A_DESCRIPTION);
    // The text is kept when it was read as a description, so a refused one must leave nothing
    // here.
    EXPECT_TRUE(d.xml.isEmpty());
  }
}

// The real files are read by the plain reader; the same file with a comment
// in it, which only libplist reads, gives the same description.
TEST(PlainList, RealFilesAreDescribedAlikeByBothReaders) {
  for (const char* name : {"classic_6g.SysInfoExtended.plist", "nano_7g.SysInfoExtended.plist",
                           "shuffle_4g.SysInfoExtended.plist"}) {
    SCOPED_TRACE(name);
    const QByteArray text = testsupport::dataBytes(QString("sysinfo/") + name);
    ASSERT_FALSE(text.isEmpty());
    bool parsed = false, accepted = false;
    const Tree expected = libplistTree(text, parsed);
    const Tree plain = plainTree(text, accepted);
    ASSERT_TRUE(parsed);
    // Without this the comparisons further down could pass with both volumes read through
    // libplist.
    ASSERT_TRUE(accepted);
    EXPECT_EQ(dump(plain), dump(expected));

    QByteArray commented = text;
    // The first <dict> is the opening of the root. indexOf gives -1 when there is none, and the
    // check below stops the test before the insertion.
    const int at = commented.indexOf("<dict>");
    ASSERT_GT(at, 0);
    commented.insert(at, "<!-- read by libplist -->");
    plainTree(commented, accepted);
    // Makes sure that the comment really turns the plain reader away, so that the second volume is
    // described through libplist.
    ASSERT_FALSE(accepted);

    testsupport::TempDir dir;
    // The two subfolders act as two separate volumes, each with its description at the usual path.
    dir.writeFile("plain/iPod_Control/Device/SysInfoExtended", text);
    dir.writeFile("libplist/iPod_Control/Device/SysInfoExtended", commented);
    const DiskDescription viaPlain = readDiskDescription(dir.path() + "/plain", DISK_DESCRIPTION_NO_SCSI);
    const DiskDescription viaLibplist = readDiskDescription(dir.path() + "/libplist", DISK_DESCRIPTION_NO_SCSI);
    EXPECT_EQ(viaPlain.xml, text);
    EXPECT_EQ(viaLibplist.xml, commented);
    // The loop below uses one index for both lists, so the sizes have to match first.
    ASSERT_EQ(viaPlain.attempts.size(), viaLibplist.attempts.size());
    for (int i = 0; i < viaPlain.attempts.size(); ++i) {
      EXPECT_EQ(viaPlain.attempts[i].status, viaLibplist.attempts[i].status);
      EXPECT_EQ(viaPlain.attempts[i].error, viaLibplist.attempts[i].error);
    }
    // The kept text differs by the comment, and so does its leaf.
    Tree plainInfos = viaPlain.infos, libplistInfos = viaLibplist.infos;
    // take() returns the entry and removes it, so the one leaf that has to differ is checked by
    // itself and is gone when the two trees are compared.
    EXPECT_EQ(plainInfos.take("SysInfoExtended").value, QString::fromUtf8(text));
    EXPECT_EQ(libplistInfos.take("SysInfoExtended").value, QString::fromUtf8(commented));
    EXPECT_EQ(dump(plainInfos), dump(libplistInfos));
    // Two empty trees would also be equal; this shows that the files' own values are in them.
    EXPECT_TRUE(plainInfos.contains("SerialNumber"));
  }
}

}  // namespace
