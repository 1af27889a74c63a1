// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversion of framework values into DeviceInfos trees.
#include "mobile_fixture.h"

using mobiletest::plist;

namespace {

using Tree = QMap<QString, DeviceInfos>;

// The parsed value is freed when this returns, so the tests that use the tree also rely on it
// holding its own copies of the texts.
Tree parsed(const std::string& dictBody) {
  CFTypeHolder value = plist("<dict>" + dictBody + "</dict>");
  Tree tree;
  parseDictionary(value.refValue(), tree);
  return tree;
}

// A QMap lists its keys in sorted order, so the expected lists are sorted and do not follow the
// order of the document.
QStringList keys(const Tree& tree) { return QStringList(tree.keys()); }

TEST(ValueTree, LeavesGetTheirTextForms) {
  const Tree tree = parsed(
      "<key>WillEncrypt</key><true/>"
      "<key>Off</key><false/>"
      "<key>Minus</key><integer>-5</integer>"
      "<key>Big</key><integer>9223372036854775807</integer>"
      "<key>Least</key><integer>-9223372036854775808</integer>"
      "<key>Zero</key><integer>0</integer>"
      "<key>Wrapped</key><integer>18446744073709551615</integer>"
      "<key>Name</key><string>Pocket \xc3\xa9</string>"
      "<key>Blob</key><data>AAEC/w==</data>"
      "<key>Real</key><real>2.9</real>"
      "<key>NegativeReal</key><real>-2.9</real>"
      "<key>HugeReal</key><real>1e300</real>"
      "<key>NegativeHugeReal</key><real>-1e300</real>"
      "<key>When</key><date>2020-01-01T00:00:00Z</date>");
  EXPECT_EQ(tree.value("WillEncrypt").value, "1");
  EXPECT_EQ(tree.value("Off").value, "0");
  EXPECT_EQ(tree.value("Minus").value, "-5");
  EXPECT_EQ(tree.value("Big").value, "9223372036854775807");
  EXPECT_EQ(tree.value("Least").value, "-9223372036854775808");
  EXPECT_EQ(tree.value("Zero").value, "0");
  EXPECT_EQ(tree.value("Wrapped").value, "-1");  // the integer's 64 bits, signed
  EXPECT_EQ(tree.value("Name").value, QString::fromUtf8("Pocket \xc3\xa9"));
  EXPECT_EQ(tree.value("Blob").value, "AAEC/w==");
  EXPECT_EQ(tree.value("Real").value, "2");
  EXPECT_EQ(tree.value("NegativeReal").value, "-2");
  // Out of the signed 64-bit range: no such number, absent rather than clamped.
  EXPECT_FALSE(tree.contains("HugeReal"));
  EXPECT_FALSE(tree.contains("NegativeHugeReal"));
  EXPECT_FALSE(tree.contains("When"));  // dates are skipped
  for (const auto& node : tree) EXPECT_TRUE(node.children.isEmpty());
}

TEST(ValueTree, NestedDictionaryBecomesANodeNamedByItsKey) {
  const Tree tree = parsed("<key>a</key><dict><key>b</key><string>x</string></dict>");
  ASSERT_EQ(keys(tree), QStringList{"a"});
  // A container node has no text of its own, so its value repeats its key.
  EXPECT_EQ(tree["a"].value, "a");
  ASSERT_EQ(keys(tree["a"].children), QStringList{"b"});
  EXPECT_EQ(tree["a"].children["b"].value, "x");
}

TEST(ValueTree, ArrayOfPlainValuesBecomesASetKeyedByText) {
  const Tree tree = parsed(
      "<key>k</key><array><string>b</string><string>a</string><string>b</string>"
      "<integer>7</integer><true/><data>AA==</data><array><string>deep</string></array></array>");
  ASSERT_TRUE(tree.contains("k"));
  EXPECT_EQ(tree["k"].value, "k");
  // The second "b" falls together with the first, and the integer is kept by its decimal text.
  // Document order and repeats are lost.
  EXPECT_EQ(keys(tree["k"].children), (QStringList{"7", "a", "b"}));  // booleans, data, arrays skipped
  for (auto it = tree["k"].children.constBegin(); it != tree["k"].children.constEnd(); ++it)
    EXPECT_EQ(it.value().value, it.key());
}

// Of the five elements, 0 and 2 share the id 3001 and 3 and 4 have none. Each pair claims one key
// and the earlier element keeps it, so the widths left are 1 and 3.
TEST(ValueTree, DictionariesInArraysAreKeyedByFormatIdAndTheLowestIndexWins) {
  const Tree tree = parsed(
      "<key>AlbumArt</key><array>"
      "<dict><key>FormatId</key><integer>3001</integer><key>Width</key><integer>1</integer></dict>"
      "<dict><key>FormatId</key><integer>3002</integer></dict>"
      "<dict><key>FormatId</key><integer>3001</integer><key>Width</key><integer>2</integer></dict>"
      "<dict><key>Width</key><integer>3</integer></dict>"
      "<dict><key>Width</key><integer>4</integer></dict>"
      "</array>");
  const Tree& formats = tree["AlbumArt"].children;
  EXPECT_EQ(keys(formats), (QStringList{"", "3001", "3002"}));
  EXPECT_EQ(formats["3001"].value, "3001");
  EXPECT_EQ(formats["3001"].children["Width"].value, "1");
  EXPECT_EQ(formats[""].children["Width"].value, "3");  // no FormatId: the empty key
  EXPECT_TRUE(formats[""].value.isNull());
}

TEST(ValueTree, DictionaryElementWinsOverAPlainElementWithTheSameText) {
  // The same clash in both orders, once with a string and once with an integer, since both give
  // the text "5". Finding FormatId among the children shows that the dictionary's node was kept.
  for (const std::string& array :
       {std::string("<string>5</string><dict><key>FormatId</key><string>5</string></dict>"),
        std::string("<dict><key>FormatId</key><string>5</string></dict><integer>5</integer>")}) {
    const Tree tree = parsed("<key>k</key><array>" + array + "</array>");
    ASSERT_TRUE(tree["k"].children.contains("5")) << array;
    EXPECT_TRUE(tree["k"].children["5"].children.contains("FormatId")) << array;
  }
}

TEST(ValueTree, LeafConvertersAndNullKeys) {
  CFTypeHolder yes(plist_new_bool(1));
  CFTypeHolder number(plist_new_uint(42));
  CFTypeHolder text(plist_new_string("t"));
  CFTypeHolder data(plist_new_data("\x01", 1));
  Tree tree;
  // Null keys are treated differently by type: booleans and data are stored under the empty key,
  // while numbers and strings are not stored at all.
  parseCFBool(yes.refValue(), nullptr, tree);
  EXPECT_EQ(keys(tree), QStringList{""});
  EXPECT_EQ(tree[""].value, "1");
  parseCFData(data.refValue(), nullptr, tree);
  // The data went to the same empty key and replaced the "1" left by the boolean.
  EXPECT_EQ(tree[""].value, "AQ==");

  Tree untouched;
  parseCFNumber(number.refValue(), nullptr, untouched);
  parseCFString(text.refValue(), nullptr, untouched);
  EXPECT_TRUE(untouched.isEmpty());

  // A converter given another type, or nothing, leaves the map alone.
  Tree kept;
  // An entry under the very key that the calls below use, so that a converter which wrongly wrote
  // or cleared something would show.
  kept.insert("x", DeviceInfos{"old", {}});
  parseCFBool(text.refValue(), "x", kept);
  parseCFNumber(text.refValue(), "x", kept);
  parseCFString(number.refValue(), "x", kept);
  parseCFData(yes.refValue(), "x", kept);
  parseCFArray(text.refValue(), kept);
  parseDictionary(number.refValue(), kept);
  parseDictionaryWithKeyPath(text.refValue(), kept, "p");
  parseCFBool(nullptr, "x", kept);
  parseDictionary(nullptr, kept);
  parseCFArray(nullptr, kept);
  EXPECT_EQ(keys(kept), QStringList{"x"});
  EXPECT_EQ(kept["x"].value, "old");

  // A new value under an existing key replaces it.
  parseCFString(text.refValue(), "x", kept);
  EXPECT_EQ(kept["x"].value, "t");
}

TEST(ValueTree, TextsAreReadWholeUpToTheOneLimitAndRefusedOverItOrWithANul) {
  const std::string past1022(1023, 's');
  const std::string atLimit(16384, 'l');
  const std::string overLimit(16385, 'o');
  const std::string keyFits(255, 'k');
  const std::string keyTooLong(256, 'q');
  testsupport::LogCapture log;
  const Tree tree = parsed("<key>past1022</key><string>" + past1022 + "</string><key>at</key><string>" + atLimit +
                           "</string><key>over</key><string>" + overLimit + "</string><key>list</key><array><string>" +
                           overLimit + "</string><string>kept</string></array><key>" + keyFits +
                           "</key><integer>1</integer><key>" + keyTooLong + "</key><integer>2</integer>");
  EXPECT_EQ(tree["past1022"].value.size(), 1023);
  EXPECT_EQ(tree["at"].value.size(), 16384);
  EXPECT_FALSE(tree.contains("over"));
  EXPECT_EQ(keys(tree["list"].children), QStringList{"kept"});
  EXPECT_EQ(log.count("a text value refused: a text of 16385 bytes, more than the 16384 allowed"), 2u);
  EXPECT_EQ(tree[QString::fromStdString(keyFits)].value, "1");
  EXPECT_EQ(tree[""].value, "2");  // the overlong key became the empty key
}

TEST(ValueTree, EmptyContainersLeaveTheMapAlone) {
  Tree tree;
  tree.insert("keep", DeviceInfos{"1", {}});
  CFTypeHolder dict(plist_new_dict());
  CFTypeHolder array(plist_new_array());
  parseDictionary(dict.refValue(), tree);
  parseCFArray(array.refValue(), tree);
  parseDictionaryWithKeyPath(dict.refValue(), tree, "p");
  EXPECT_EQ(keys(tree), QStringList{"keep"});
  // An empty array under a key still gives a node, without children.
  const Tree withArray = parsed("<key>list</key><array/>");
  EXPECT_TRUE(withArray.contains("list"));
  EXPECT_TRUE(withArray["list"].children.isEmpty());
}

TEST(ValueTree, KeyPathVariantFlattensDictionaries) {
  CFTypeHolder value = plist("<dict><key>b</key><dict><key>c</key><integer>1</integer></dict></dict>");
  Tree tree;
  parseDictionaryWithKeyPath(value.refValue(), tree, "a");
  EXPECT_EQ(keys(tree), QStringList{"a.b.c"});
  EXPECT_EQ(tree["a.b.c"].value, "1");

  Tree blank;
  parseDictionaryWithKeyPath(value.refValue(), blank, "  ");
  EXPECT_EQ(keys(blank), QStringList{"b.c"});

  // Place markers in the path or the names are copied as they are.
  CFTypeHolder marked = plist("<dict><key>n%1</key><dict><key>%2m</key><integer>2</integer></dict></dict>");
  Tree kept;
  parseDictionaryWithKeyPath(marked.refValue(), kept, "x%2");
  EXPECT_EQ(keys(kept), QStringList{"x%2.n%1.%2m"});
}

// Two differences from parseDictionary that matter when choosing between them: booleans are left
// out, and array elements go straight into the top map.
TEST(ValueTree, KeyPathVariantSkipsBooleansAndLiftsArrayElements) {
  CFTypeHolder onlyBool = plist("<dict><key>WillEncrypt</key><true/></dict>");
  Tree flat;
  parseDictionaryWithKeyPath(onlyBool.refValue(), flat, "");
  EXPECT_TRUE(flat.isEmpty());
  Tree nested;
  parseDictionary(onlyBool.refValue(), nested);
  EXPECT_EQ(nested["WillEncrypt"].value, "1");

  CFTypeHolder mixed = plist(
      "<dict><key>s</key><string>v</string><key>d</key><data>AQ==</data>"
      "<key>list</key><array><string>x</string><dict><key>FormatId</key><integer>9</integer></dict></array></dict>");
  Tree lifted;
  parseDictionaryWithKeyPath(mixed.refValue(), lifted, "p");
  // "x" and "9" carry neither the path nor the key "list", and "list" gets no entry of its own.
  // Elements of different arrays can therefore meet under one key.
  EXPECT_EQ(keys(lifted), (QStringList{"9", "p.d", "p.s", "x"}));
  EXPECT_EQ(lifted["p.d"].value, "AQ==");
  EXPECT_TRUE(lifted["9"].children.contains("FormatId"));
}

// Builds `depth` dictionaries nested under the key "n".
plist_t nested(int depth) {
  plist_t root = plist_new_dict();
  plist_t current = root;
  // The root counts as the first level, so the loop runs depth - 1 times. nested(3) gives a root
  // with leaf 1, a child with leaf 2 and an innermost dictionary that is empty.
  for (int i = 1; i < depth; ++i) {
    plist_t child = plist_new_dict();
    plist_dict_set_item(current, "leaf", plist_new_uint(static_cast<uint64_t>(i)));
    // The parent takes ownership of the child, so freeing the root frees the whole chain. The
    // caller owns the root.
    plist_dict_set_item(current, "n", child);
    current = child;
  }
  return root;
}

// How many dictionary levels of such a chain the tree kept.
int levels(const Tree& tree) {
  // Starts at 1 because the map passed in is itself the first level.
  int count = 1;
  const Tree* level = &tree;
  while (level->contains("n")) {
    // constFind gives access to the node inside the tree. Indexing a const QMap returns a copy,
    // and a pointer into that would dangle.
    level = &level->constFind("n").value().children;
    ++count;
  }
  return count;
}

// The input is far deeper than the limit, so the cut is what ends the descent. What lies above it
// is kept, and the rest is dropped without an error.
TEST(ValueTree, DeepNestingIsCutAtSixtyFourLevels) {
  CFTypeHolder value(nested(5000));
  Tree tree;
  parseDictionary(value.refValue(), tree);
  EXPECT_EQ(levels(tree), 64);

  Tree flat;
  parseDictionaryWithKeyPath(value.refValue(), flat, "");
  // The keys are "leaf", "n.leaf", "n.n.leaf" and so on, so the number of entries equals the
  // number of levels.
  EXPECT_EQ(flat.size(), 64);  // one "leaf" per level kept
  EXPECT_TRUE(flat.contains("leaf"));

  // Arrays of dictionaries count as levels too.
  plist_t array = plist_new_array();
  plist_t current = array;
  // Each round puts a dictionary into the current array and goes on inside that dictionary's own
  // array, so dictionaries and arrays alternate 3000 times. The outermost array ends up owning
  // everything.
  for (int i = 0; i < 3000; ++i) {
    plist_t dict = plist_new_dict();
    plist_t inner = plist_new_array();
    plist_dict_set_item(dict, "FormatId", plist_new_uint(1));
    plist_dict_set_item(dict, "a", inner);
    plist_array_append_item(current, dict);
    current = inner;
  }
  CFTypeHolder arrays(array);
  Tree fromArrays;
  parseCFArray(arrays.refValue(), fromArrays);
  // The outermost array has a single element with FormatId 1, so one entry is expected. The point
  // is that the conversion comes to an end and keeps the top level.
  EXPECT_EQ(fromArrays.size(), 1);
}

}  // namespace
