// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in identification tables and their lookups: model numbers,
// serial-number suffixes, product types, generation names and hardware model
// names.
#include "knowledge_fixture.h"

#include "table_rows.h"

#include <QSet>

#include <cstring>
#include <iterator>
#include <string>

namespace {

using namespace knowledge_tables;

// Checks the tables twice over: first their raw rows, by count, position and closing row, then the
// answers the lookups give for those rows. The walk and search helpers read the model table
// directly, so the lookup tests compare against the table instead of a second copy of it. The
// serial tests depend on the model table too, because a suffix row holds only a model text whose
// generation must be found there. Where a text or suffix stands twice, the expected answer comes
// from its first row. The tests share no changing state and can run in any order.
int walkModelTable() {
  int rows = 0;
  // The walk ends at the first null text, so the closing row is not counted, and neither are the
  // header rows, which lie before the pointer it starts from.
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isNull(); ++row)
    ++rows;
  return rows;
}

// Generation of the first model row with this text, as the lookup must give.
int firstModelGeneration(const QString& text) {
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isNull(); ++row)
    if (row->modelNumber == text) return row->generation;
  // A miss needs a value that cannot pass for an answer. The lookups return 0 for unknown input
  // and GEN_UNKNOWN is a real row value, so -100 stands apart from both.
  return -100;
}

}  // namespace

TEST(ModelNumberTable, HasHeaderRowsModelRowsAndTerminator) {
  // The accessor returns a pointer past the start of the array, which is why the negative indexes
  // further down reach real rows.
  const IpodModelNumberRow* rows = info_get_ipod_number_generation_table();
  // An assertion that stops the test, because the fixed indexes 305 and 306 below are valid only
  // when the table has this length.
  ASSERT_EQ(walkModelTable(), 306);
  EXPECT_EQ(rows[0].modelNumber, "8513");
  EXPECT_EQ(rows[0].generation, GEN_REGULAR_1);
  EXPECT_EQ(rows[305].modelNumber, "D527");
  EXPECT_EQ(rows[305].generation, GEN_IPAD_4);
  EXPECT_TRUE(rows[306].modelNumber.isNull());
  EXPECT_EQ(rows[306].generation, 0);
  // The two header rows sit before the first model row.
  EXPECT_EQ(rows[-2].modelNumber, "Invalid");
  EXPECT_EQ(rows[-2].generation, GEN_UNKNOWN);
  EXPECT_EQ(rows[-1].modelNumber, "Unknown");
  EXPECT_EQ(rows[-1].generation, GEN_UNKNOWN);
}

TEST(ModelNumberTable, RowsFormTheRunsOfGenerationsInOrder) {
  // A stretch of neighbouring rows with one generation, described by its first and last text and
  // its length. The texts in between are not compared, only their generation.
  struct Run {
    const char* first;
    const char* last;
    int count;
    IpodGeneration generation;
  };
  // The list follows table order, which is neither sorted by text nor grouped once per generation.
  // GEN_REGULAR_4 and GEN_PHOTO each come back later as a single row, "E436" and "S492", so a new
  // row must be counted in the run where it stands.
  const Run runs[] = {
    {"8513", "8709", 4, GEN_REGULAR_1},
    {"8737", "8741", 4, GEN_REGULAR_2},
    {"8976", "9245", 6, GEN_REGULAR_3},
    {"9282", "9268", 3, GEN_REGULAR_4},
    {"9160", "9437", 5, GEN_MINI_1},
    {"9800", "9807", 8, GEN_MINI_2},
    {"A079", "9586", 6, GEN_PHOTO},
    {"9724", "9725", 2, GEN_SHUFFLE_1},
    {"A546", "B526", 17, GEN_SHUFFLE_2},
    {"C306", "C331", 11, GEN_SHUFFLE_3},
    {"C584", "C751", 5, GEN_SHUFFLE_4},
    {"A350", "A107", 6, GEN_NANO_1},
    {"A002", "A452", 5, GEN_VIDEO_1},
    {"A444", "A450", 5, GEN_VIDEO_2},
    {"A477", "A497", 8, GEN_NANO_2},
    {"E436", "E436", 1, GEN_REGULAR_4},
    {"S492", "S492", 1, GEN_PHOTO},
    {"B029", "B150", 4, GEN_CLASSIC_1},
    {"B562", "B565", 2, GEN_CLASSIC_2},
    {"C293", "C297", 2, GEN_CLASSIC_3},
    {"A978", "B257", 6, GEN_NANO_3},
    {"B480", "B918", 25, GEN_NANO_4},
    {"C027", "C075", 18, GEN_NANO_5},
    {"C525", "C699", 14, GEN_NANO_6},
    {"D481", "D744", 8, GEN_NANO_7},
    {"A623", "B376", 3, GEN_TOUCH_1},
    {"B528", "C086", 4, GEN_TOUCH_2},
    {"C008", "C011", 2, GEN_TOUCH_3},
    {"C540", "C547", 3, GEN_TOUCH_4},
    {"D723", "D750", 12, GEN_TOUCH_5},
    {"A501", "B384", 4, GEN_IPHONE_1},
    {"B046", "C181", 5, GEN_IPHONE_3G},
    {"C131", "C135", 6, GEN_IPHONE_3GS},
    {"B489", "C678", 8, GEN_IPHONE_4},
    {"C920", "D261", 24, GEN_IPHONE_4S},
    {"B292", "C497", 7, GEN_IPAD_1},
    {"C769", "C987", 19, GEN_IPAD_2},
    {"D328", "D328", 1, GEN_IPAD_3},
    {"D297", "D299", 3, GEN_IPHONE_5},
    {"G492", "G492", 1, GEN_IPHONE_6},
    {"D528", "D540", 4, GEN_IPAD_MINI_1},
    {"D510", "D527", 24, GEN_IPAD_4},
  };
  // This pointer stays on the first row of the current run, so indexes inside the loop count from
  // the start of the run.
  const IpodModelNumberRow* row = info_get_ipod_number_generation_table();
  int total = 0;
  for (const Run& run : runs) {
    // Adds the run's first text to a failure message, since the line number is the same for all
    // runs.
    SCOPED_TRACE(run.first);
    EXPECT_EQ(row[0].modelNumber, run.first);
    EXPECT_EQ(row[run.count - 1].modelNumber, run.last);
    for (int i = 0; i < run.count; ++i) EXPECT_EQ(row[i].generation, run.generation) << row[i].modelNumber.toStdString();
    // A run ends where the generation changes.
    if (&run != std::end(runs) - 1) {
      // The last run is left out because the row behind it is the terminator, which is checked
      // after the loop.
      EXPECT_NE(row[run.count].generation, run.generation);
    }
    // Moves to the next run. The first two runs have 4 rows each, so the third one, starting with
    // "8976", is expected at index 8.
    row += run.count;
    total += run.count;
  }
  // The run lengths must add up to the full table, so a row added to the table fails here or in a
  // run above until the list is brought up to date.
  EXPECT_EQ(total, 306);
  EXPECT_TRUE(row->modelNumber.isNull());
}

TEST(ModelNumberTable, DuplicateRowsStandTwiceInTheIPad2Run) {
  int c755 = 0, c985 = 0;
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isNull(); ++row) {
    if (row->modelNumber == "C755" || row->modelNumber == "C985") {
      EXPECT_EQ(row->generation, GEN_IPAD_2);
      // The conditional picks the variable itself, not a copy of it, so the increment lands in the
      // right counter.
      ++(row->modelNumber == "C755" ? c755 : c985);
    }
  }
  // Two copies with the same generation do not change what a lookup answers. The count records
  // that the table really holds them, so removing one as a tidy-up shows up here.
  EXPECT_EQ(c755, 2);
  EXPECT_EQ(c985, 2);
}

TEST(ModelNumberLookup, EveryRowIsFoundBehindOneLetter) {
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isNull(); ++row) {
    const QString text = row->modelNumber;
    // The first row with the text decides, not the row at hand, because a text may stand in the
    // table more than once.
    const int expected = firstModelGeneration(text);
    EXPECT_EQ(ipod_generation_from_model_number(("M" + text).toUtf8().constData()), expected) << text.toStdString();
    // Lower-cases both the leading letter and the text, so one call covers the case rule for the
    // two parts together.
    EXPECT_EQ(ipod_generation_from_model_number(("p" + text.toLower()).toUtf8().constData()), expected)
        << text.toStdString();
    // Bare texts work only when they begin with a digit.
    const int bare = ipod_generation_from_model_number(text.toUtf8().constData());
    // One leading letter is dropped before the comparison. A bare "A079" therefore searches for
    // "079" and finds nothing, while a bare "8737" begins with a digit and is searched whole.
    if (text.at(0).isDigit()) {
      EXPECT_EQ(bare, expected) << text.toStdString();
    } else {
      EXPECT_EQ(bare, 0) << text.toStdString();
    }
  }
}

TEST(ModelNumberLookup, LeadingLetterAndCaseRules) {
  // What follows the dropped letter must equal a row completely: "MA079LL/A" has too much and
  // "MA07" too little. Only one letter goes, so "MMA079" searches for "MA079". "MInvalid" gives 0
  // because the header rows are outside the search. The literal with "\xC3\x84" is split in two
  // since the hex escape would otherwise take in the following "A079".
  const struct {
    const char* input;
    int generation;
  } cases[] = {
      {"MA079", GEN_PHOTO},     {"ma079", GEN_PHOTO},      {"PA079", GEN_PHOTO},
      {"A079", 0},              {"8737", GEN_REGULAR_2},   {"M8737", GEN_REGULAR_2},
      {"MA079LL/A", 0},         {"MA07", 0},               {"MMA079", 0},
      {"1A079", 0},             {"-A079", 0},              {"\xC3\x84" "A079", 0},
      {"xD481", GEN_NANO_7},    {"Md527", GEN_IPAD_4},     {"MC293", GEN_CLASSIC_3},
      {"MInvalid", 0},          {"MUnknown", 0},           {"M", 0},
      {"", 0},                  {"ME436", GEN_REGULAR_4},  {"MS492", GEN_PHOTO},
  };
  for (const auto& c : cases) EXPECT_EQ(ipod_generation_from_model_number(c.input), c.generation) << c.input;
  EXPECT_EQ(ipod_generation_from_model_number(nullptr), 0);
}

TEST(SerialSuffixTable, HasItsRowsAndTerminator) {
  // 245 suffix rows and the closing row. The loops over this table rely on the last element being
  // the closing one.
  ASSERT_EQ(std::size(kSerialRows), 246u);
  EXPECT_STREQ(kSerialRows[0].suffix, "LG6");
  EXPECT_STREQ(kSerialRows[0].modelNumber, "8541");
  EXPECT_STREQ(kSerialRows[244].suffix, "Z3A");
  EXPECT_STREQ(kSerialRows[244].modelNumber, "B294");
  // The end is marked by null pointers, not by empty strings, so a walk has to test the pointer
  // before it reads the text.
  EXPECT_EQ(kSerialRows[245].suffix, nullptr);
  EXPECT_EQ(kSerialRows[245].modelNumber, nullptr);
  // Spot rows, numbered from 1.
  EXPECT_STREQ(kSerialRows[65].suffix, "YX7");
  EXPECT_STREQ(kSerialRows[65].modelNumber, "A949");
  // The same suffix as index 65 with a different model text. The order of the two rows therefore
  // decides the answer, and swapping them would change it.
  EXPECT_STREQ(kSerialRows[71].suffix, "YX7");
  EXPECT_STREQ(kSerialRows[71].modelNumber, "B228");
  EXPECT_STREQ(kSerialRows[118].suffix, "WEE");
  EXPECT_STREQ(kSerialRows[118].modelNumber, "A146");
  EXPECT_STREQ(kSerialRows[132].suffix, "WEE");
  EXPECT_STREQ(kSerialRows[132].modelNumber, "A446");
  EXPECT_STREQ(kSerialRows[204].suffix, "0GV");
  EXPECT_STREQ(kSerialRows[204].modelNumber, "D481");
}

TEST(SerialSuffixLookup, EveryRowLeadsToItsModelsGeneration) {
  QSet<QString> seen;
  // Stops one element early, at index 244, because the closing row has no suffix to measure or
  // search.
  for (size_t i = 0; i + 1 < std::size(kSerialRows); ++i) {
    const SerialRow& row = kSerialRows[i];
    // The lookup compares exactly the last three characters of a serial number, so a suffix of
    // another length could not match.
    ASSERT_EQ(std::strlen(row.suffix), 3u);
    // Follows the same two steps as the lookup, from suffix to model text and from there to a
    // generation. A result of -100 means the suffix row names a model that the other table does
    // not have.
    const int model = firstModelGeneration(QString::fromLatin1(row.modelNumber));
    EXPECT_NE(model, -100) << "model " << row.modelNumber << " is not in the model-number table";
    if (seen.contains(row.suffix)) continue;  // a later duplicate is never reached
    seen.insert(row.suffix);
    // Puts eight characters in front, for example "4H8331XYLG6" for the first row, to show that
    // the part before the suffix plays no role.
    const std::string serial = std::string("4H8331XY") + row.suffix;
    EXPECT_EQ(ipod_generation_from_serial(serial.c_str()), model) << row.suffix;
  }
  EXPECT_EQ(seen.size(), 243);  // two suffixes stand twice
}

TEST(SerialSuffixLookup, SuffixCaseLengthAndFirstRowWins) {
  // Three characters are enough, so "0gv" works alone and "ab" is too short. The end is taken
  // literally: in "0GV " the last three characters are "GV" and a space, which match no row.
  const struct {
    const char* input;
    int generation;
  } cases[] = {
      {"8K6123ABwee", GEN_VIDEO_1},  // row 119's "A146", not row 133's "A446"
      {"8K6123ABWEE", GEN_VIDEO_1},  {"C7RJJR21F0GV", GEN_NANO_7}, {"0gv", GEN_NANO_7},
      {"2Z5380FZSAY", GEN_PHOTO},    {"YMV", GEN_CLASSIC_1},       {"ab", 0},
      {"", 0},                       {"8K6123ABZZZ", 0},           {"0GV ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ipod_generation_from_serial(c.input), c.generation) << c.input;
  EXPECT_EQ(ipod_generation_from_serial(nullptr), 0);
}

TEST(ProductTypeTable, HasItsRowsAndNoTextInsideAnother) {
  // 75 product types and the closing row.
  ASSERT_EQ(std::size(kProductTypeRows), 76u);
  EXPECT_STREQ(kProductTypeRows[0].productType, "iPad1,1");
  EXPECT_EQ(kProductTypeRows[0].generation, GEN_IPAD_1);
  EXPECT_STREQ(kProductTypeRows[74].productType, "iPod7,1");
  EXPECT_EQ(kProductTypeRows[74].generation, GEN_TOUCH_6);
  EXPECT_EQ(kProductTypeRows[75].productType, nullptr);
  EXPECT_EQ(kProductTypeRows[75].generation, 0);
  EXPECT_STREQ(kProductTypeRows[16].productType, "iPad5,3");
  EXPECT_EQ(kProductTypeRows[16].generation, GEN_IPAD_AIR_2);
  EXPECT_STREQ(kProductTypeRows[65].productType, "iPhone11,8");
  EXPECT_EQ(kProductTypeRows[65].generation, GEN_IPHONE_XR);
  // Compares all ordered pairs, because containment has a direction. Since no text lies inside
  // another, an input that is exactly a table text can match only its own row, and the test of
  // every row below may expect that row's generation whatever the order.
  for (size_t i = 0; i < 75; ++i)
    for (size_t j = 0; j < 75; ++j)
      if (i != j) {
        EXPECT_EQ(std::strstr(kProductTypeRows[i].productType, kProductTypeRows[j].productType), nullptr);
      }
}

TEST(ProductTypeLookup, EveryRowIsReachedByItsOwnText) {
  for (size_t i = 0; i < 75; ++i)
    EXPECT_EQ(ipod_generation_from_product_type(kProductTypeRows[i].productType), kProductTypeRows[i].generation)
        << kProductTypeRows[i].productType;
}

TEST(ProductTypeLookup, SubstringAndCaseRules) {
  // The input must contain a row's text, not the other way round: "xxiPod7,1yy" contains
  // "iPod7,1", but "iPod7" is only a part of it and gives 0. Unlike model numbers and serial
  // suffixes, product types are compared with case, so "iphone7,2" is not found.
  const struct {
    const char* input;
    int generation;
  } cases[] = {
      {"iPhone7,2", GEN_IPHONE_6}, {"iphone7,2", 0},          {"iPad7,11", GEN_IPAD_PRO_2},
      {"xxiPod7,1yy", GEN_TOUCH_6}, {"iPhone12,1", 0},        {"iPod7", 0},
      {"", 0},                     {"iPad6,11", GEN_IPAD_5},  {"iPhone10,6", GEN_IPHONE_X},
  };
  for (const auto& c : cases) EXPECT_EQ(ipod_generation_from_product_type(c.input), c.generation) << c.input;
  EXPECT_EQ(ipod_generation_from_product_type(nullptr), 0);
}

TEST(GenerationNames, EveryGenerationHasItsName) {
  const struct {
    IpodGeneration generation;
    const char* name;
  } names[] = {
    {GEN_UNKNOWN, "Unknown"},
    {GEN_REGULAR_1, "Regular (1st Gen.)"},
    {GEN_REGULAR_2, "Regular (2nd Gen.)"},
    {GEN_REGULAR_3, "Regular (3rd Gen.)"},
    {GEN_REGULAR_4, "Regular (4th Gen.)"},
    {GEN_PHOTO, "Photo"},
    {GEN_MOBILE_PHONE, "Mobile Phones"},
    {GEN_MINI_1, "Mini (1st Gen.)"},
    {GEN_MINI_2, "Mini (2nd Gen.)"},
    {GEN_SHUFFLE_1, "iPod shuffle"},
    {GEN_SHUFFLE_2, "iPod shuffle 2"},
    {GEN_SHUFFLE_3, "iPod shuffle 3"},
    {GEN_SHUFFLE_4, "iPod shuffle 4"},
    {GEN_NANO_1, "iPod nano"},
    {GEN_NANO_2, "iPod nano 2"},
    {GEN_NANO_3, "iPod nano 3"},
    {GEN_NANO_4, "iPod nano 4"},
    {GEN_NANO_5, "iPod nano 5"},
    {GEN_NANO_6, "iPod nano 6"},
    {GEN_NANO_7, "iPod nano 7"},
    {GEN_CLASSIC_1, "iPod classic"},
    {GEN_CLASSIC_2, "iPod classic 2"},
    {GEN_CLASSIC_3, "Classic"},
    {GEN_VIDEO_1, "Video (1st Gen.)"},
    {GEN_VIDEO_2, "Video (2nd Gen.)"},
    {GEN_TOUCH_1, "Touch"},
    {GEN_TOUCH_2, "Touch (2nd Gen.)"},
    {GEN_TOUCH_3, "Touch (3rd Gen.)"},
    {GEN_TOUCH_4, "Touch (4th Gen.)"},
    {GEN_TOUCH_5, "Touch (5th Gen.)"},
    {GEN_TOUCH_6, "Touch (6th Gen.)"},
    {GEN_IPAD_1, "iPad"},
    {GEN_IPAD_2, "iPad 2"},
    {GEN_IPAD_3, "The new iPad"},
    {GEN_IPAD_4, "iPad (4th Gen.)"},
    {GEN_IPAD_AIR_1, "iPad Air"},
    {GEN_IPAD_AIR_2, "iPad Air 2"},
    {GEN_IPAD_PRO_1, "iPad Pro"},
    {GEN_IPAD_PRO_2, "iPad Pro 2"},
    {GEN_IPAD_5, "iPad 5"},
    {GEN_IPAD_6, "iPad 6"},
    {GEN_IPAD_MINI_1, "iPad mini"},
    {GEN_IPAD_MINI_2, "iPad mini 2"},
    {GEN_IPAD_MINI_3, "iPad mini 3"},
    {GEN_IPAD_MINI_4, "iPad mini 4"},
    {GEN_IPHONE_1, "iPhone"},
    {GEN_IPHONE_3G, "iPhone 3G"},
    {GEN_IPHONE_3GS, "iPhone 3GS"},
    {GEN_IPHONE_4, "iPhone 4"},
    {GEN_IPHONE_4S, "iPhone 4s"},
    {GEN_IPHONE_5, "iPhone 5"},
    {GEN_IPHONE_5S, "iPhone 5s"},
    {GEN_IPHONE_5C, "iPhone 5 C"},
    {GEN_IPHONE_6, "iPhone 6"},
    {GEN_IPHONE_6_PLUS, "iPhone 6 Plus"},
    {GEN_IPHONE_6S, "iPhone 6s"},
    {GEN_IPHONE_6S_PLUS, "iPhone 6s Plus"},
    {GEN_IPHONE_SE, "iPhone SE"},
    {GEN_IPHONE_7, "iPhone 7"},
    {GEN_IPHONE_7_PLUS, "iPhone 7 Plus"},
    {GEN_IPHONE_8, "iPhone 8"},
    {GEN_IPHONE_8_PLUS, "iPhone 8 Plus"},
    {GEN_IPHONE_X, "iPhone X"},
    {GEN_IPHONE_XR, "iPhone XR"},
    {GEN_IPHONE_XS, "iPhone XS"},
    {GEN_IPHONE_XS_MAX, "iPhone XS Max"},
  };
  // Guards the list itself. Without the count, a line lost from it would leave a generation
  // unchecked and the loop would still pass.
  ASSERT_EQ(std::size(names), 66u);
  for (const auto& n : names) EXPECT_EQ(ipod_name_from_generation(n.generation), n.name) << n.generation;
}

TEST(GenerationNames, ValuesWithoutARowGiveAnEmptyText) {
  // -2 and 65 lie directly outside the range of generation values, and the large ones would run
  // far out of bounds if a value were used as an index unchecked.
  for (int value : {-2, 65, 100, -100000, 2147483647}) {
    const QString name = ipod_name_from_generation(value);
    EXPECT_TRUE(name.isEmpty()) << value;
    // QString tells a null text from an empty one. Both count as empty, so this second check is
    // what requires a text that exists and has length zero.
    EXPECT_FALSE(name.isNull()) << value;
  }
}

TEST(GenerationNames, TableHasOneRowPerValueAndATerminator) {
  ASSERT_EQ(std::size(kNameRows), 67u);
  EXPECT_EQ(kNameRows[0].generation, GEN_UNKNOWN);
  EXPECT_EQ(kNameRows[65].generation, GEN_IPAD_6);
  EXPECT_EQ(kNameRows[66].generation, 0);
  EXPECT_EQ(kNameRows[66].name, nullptr);
  // A set drops repeats, so 66 entries from 66 rows means that no generation stands in the table
  // twice.
  QSet<int> values;
  for (size_t i = 0; i < 66; ++i) values.insert(kNameRows[i].generation);
  EXPECT_EQ(values.size(), 66);
}

TEST(HardwareModelNames, WalkYields37PairsBeforeTheEmptyRow) {
  // The end is a row whose two texts are both empty. A row with only one empty text still counts,
  // which is why the condition joins the checks with "or".
  int rows = 0;
  while (hwmodel2dtype[rows].hwModel[0] != '\0' || hwmodel2dtype[rows].name[0] != '\0') ++rows;
  // Must hold before the spot checks, which read rows up to index 36.
  ASSERT_EQ(rows, 37);
  // The closing row holds empty strings here, not null pointers as in the suffix and product
  // tables. Code walking this table reads the first character without testing the pointer.
  ASSERT_NE(hwmodel2dtype[37].hwModel, nullptr);
  ASSERT_NE(hwmodel2dtype[37].name, nullptr);
  const struct {
    int row;
    const char* hwModel;
    const char* name;
  } spots[] = {
      {0, "k48ap", "iPad 1"},      {4, "k93aap", "iPad 2"},     {11, "p105ap", "iPad Mini"},
      {16, "j85ap", "iPad Mini 2"}, {19, "n82ap", "iPhone 3g"}, {27, "n48ap", "iPhone 5c"},
      {31, "n45ap", "iPod touch 1"}, {36, "n78aap", "iPod touch 5"},
  };
  for (const auto& s : spots) {
    EXPECT_STREQ(hwmodel2dtype[s.row].hwModel, s.hwModel);
    EXPECT_STREQ(hwmodel2dtype[s.row].name, s.name);
  }
}
