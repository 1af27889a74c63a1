// SPDX-License-Identifier: LGPL-2.1-or-later
// Artwork formats: the built-in lists by generation in their returned order,
// records read from a device's own description, and the per-device caches.
#include "knowledge_fixture.h"

#include <cstring>

using knowledge::FixedGenerationIPod;

namespace {

// Expected values for the fields in which built-in records differ. Other fields, such as rotation
// and backColor, have no column here because expectTable requires them to be 0 in a built-in
// record.
struct Record {
  int formatId, width, height, pixelFormat, imageSize;
  bool crop, isFaceAlbum;
};

// The two vectors hold the same ids in two orders, and both matter. The last element of records
// tells expectTable which entry must be followed by the end marker, while returned is compared
// position by position with what the device hands out.
struct BuiltInTable {
  const char* name;
  // Moving a different record to the end changes which entry is checked for the end marker behind
  // it, so this order must match the array in the library.
  std::vector<Record> records;  // in table order
  // This is neither table order nor id order. The ipod_classic_1_cover_art_info records run 1061,
  // 1055, 1068, 1060 but come back as 1060, 1068, 1061, 1055, so the list is written out rather
  // than derived from records.
  std::vector<int> returned;    // formatIds in the order handed out
};

// The name is the key that table() looks up and kCapabilityRows refers to, so a renamed entry must
// be renamed there too. iphone6_photo_info and iphone5_photo_info hold equal contents, so a mix-up
// between those two would not show in the comparisons. Adding or removing a table also means
// changing the count asserted in the first test.
const BuiltInTable kBuiltInTables[] = {
    {"ipad_photo_info_4_3",
     {{901, 132, 132, PIXEL_FORMAT_L555, 0, true, true}, {3034, 55, 55, PIXEL_FORMAT_L555, 8192, true, false}, {3039, 160, 120, PIXEL_FORMAT_L555, 40960, false, false}, {3041, 79, 79, PIXEL_FORMAT_L555, 0, true, false}, {4040, 166, 166, PIXEL_FORMAT_L555, 0, false, false}, {4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false}, {4032, 32, 32, PIXEL_FORMAT_L555, 0, false, false}, {4035, 0, 0, PIXEL_FORMAT_JPEG, 0, true, false}},
     {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}},
    {"ipod_mobile_1_cover_art_info",
     {{2002, 50, 50, PIXEL_FORMAT_B565, 0, false, false}, {2003, 150, 150, PIXEL_FORMAT_B565, 0, false, false}},
     {2002, 2003}},
    {"ipad_photo_info",
     {{3004, 56, 55, PIXEL_FORMAT_L555, 0, true, false}, {3009, 160, 120, PIXEL_FORMAT_L555, 0, true, false}, {3011, 80, 79, PIXEL_FORMAT_L555, 0, false, false}, {4001, 120, 120, PIXEL_FORMAT_L555, 0, false, false}, {4002, 32, 32, PIXEL_FORMAT_L555, 0, false, false}, {4005, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false}},
     {4005, 4002, 3004, 4001, 3009, 3011}},
    {"iphone6_photo_info",
     {{4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false}, {3141, 158, 158, PIXEL_FORMAT_L555, 0, false, false}, {4131, 240, 240, PIXEL_FORMAT_L555, 0, false, false}, {4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false}},
     {4035, 4031, 4131, 3141}},
    {"iphone5_photo_info",
     {{4031, 120, 120, PIXEL_FORMAT_L555, 0, false, false}, {3141, 158, 158, PIXEL_FORMAT_L555, 0, false, false}, {4131, 240, 240, PIXEL_FORMAT_L555, 0, false, false}, {4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false}},
     {4035, 4031, 4131, 3141}},
    {"ipod_touch_4_cover_art_info",
     {{3101, 512, 512, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false}, {3102, 256, 256, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false}},
     {3101, 3102}},
    {"iphone4_photo_info_4_3_0",
     {{3143, 112, 110, PIXEL_FORMAT_L555, 0, false, false}, {3039, 160, 120, PIXEL_FORMAT_L555, 0, false, false}, {3141, 160, 158, PIXEL_FORMAT_L555, 0, false, false}, {4035, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false}},
     {4035, 3143, 3141, 3039}},
    {"iphone4_photo_info",
     {{3009, 160, 120, PIXEL_FORMAT_L555, 0, false, false}, {3111, 160, 158, PIXEL_FORMAT_L555, 0, false, false}, {4005, 0, 0, PIXEL_FORMAT_JPEG, 0, false, false}},
     {4005, 3111, 3009}},
    {"ipod_touch_1_photo_info",
     {{3004, 56, 55, PIXEL_FORMAT_L555, 8192, true, false}, {3011, 80, 79, PIXEL_FORMAT_L555, 0, true, false}, {3009, 160, 120, PIXEL_FORMAT_L555, 0, false, false}, {3008, 640, 480, PIXEL_FORMAT_L555, 0, false, false}},
     {3008, 3009, 3004, 3011}},
    {"ipod_touch_1_cover_art_info",
     {{3001, 256, 256, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false}, {3002, 128, 128, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false}, {3003, 64, 64, PIXEL_FORMAT_L555_PIXEL_ORDER, 0, false, false}, {3005, 320, 320, PIXEL_FORMAT_L555, 0, false, false}, {3006, 56, 56, PIXEL_FORMAT_L555, 8192, false, false}, {3007, 88, 88, PIXEL_FORMAT_L555, 16384, false, false}},
     {3006, 3007, 3005, 3002, 3001, 3003}},
    {"ipod_nano7g_photo_info",
     {{1007, 480, 864, PIXEL_FORMAT_L565, 0, false, false}, {1005, 80, 80, PIXEL_FORMAT_L565, 0, false, false}},
     {1007, 1005}},
    {"ipod_nano7g_cover_art_info",
     {{1016, 57, 57, PIXEL_FORMAT_L565, 0, false, false}, {1013, 50, 50, PIXEL_FORMAT_L565, 0, false, false}, {1015, 58, 58, PIXEL_FORMAT_L565, 0, false, false}, {1010, 240, 240, PIXEL_FORMAT_L565, 0, false, false}},
     {1010, 1015, 1016, 1013}},
    {"ipod_nano6g_photo_info",
     {{1092, 80, 80, PIXEL_FORMAT_L565, 0, false, false}, {1093, 512, 512, PIXEL_FORMAT_L565, 0, false, false}},
     {1092, 1093}},
    {"ipod_nano6g_cover_art_info",
     {{1085, 88, 88, PIXEL_FORMAT_L565, 0, false, false}, {1073, 240, 240, PIXEL_FORMAT_L565, 0, false, false}, {1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false}, {1089, 58, 58, PIXEL_FORMAT_L565, 0, false, false}},
     {1089, 1074, 1085, 1073}},
    {"ipod_nano5g_photo_info",
     {{1087, 384, 384, PIXEL_FORMAT_L565, 0, false, false}, {1079, 80, 80, PIXEL_FORMAT_L565, 0, false, false}, {1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false}},
     {1087, 1079, 1066}},
    {"ipod_nano5g_cover_art_info",
     {{1056, 128, 128, PIXEL_FORMAT_L565, 0, false, false}, {1078, 80, 80, PIXEL_FORMAT_L565, 0, false, false}, {1073, 240, 240, PIXEL_FORMAT_L565, 0, false, false}, {1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false}},
     {1074, 1073, 1056, 1078}},
    {"ipod_nano4g_photo_info",
     {{1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false}, {1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false}, {1079, 80, 80, PIXEL_FORMAT_L565, 0, false, false}, {1083, 240, 320, PIXEL_FORMAT_L565, 0, false, false}},
     {1083, 1079, 1024, 1066}},
    {"ipod_nano4g_cover_art_info",
     {{1055, 128, 128, PIXEL_FORMAT_L565, 0, false, false}, {1068, 128, 128, PIXEL_FORMAT_L565, 0, false, false}, {1071, 240, 240, PIXEL_FORMAT_L565, 0, false, false}, {1074, 50, 50, PIXEL_FORMAT_L565, 0, false, false}, {1078, 80, 80, PIXEL_FORMAT_L565, 0, false, false}, {1084, 240, 240, PIXEL_FORMAT_L565, 0, false, false}},
     {1078, 1084, 1074, 1068, 1055, 1071}},
    {"ipod_classic_1_photo_info",
     {{1067, 720, 480, PIXEL_FORMAT_Y420, 0, false, false}, {1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false}, {1066, 64, 64, PIXEL_FORMAT_L565, 0, false, false}},
     {1067, 1024, 1066}},
    {"ipod_classic_1_cover_art_info",
     {{1061, 56, 56, PIXEL_FORMAT_L565, 0, false, false}, {1055, 128, 128, PIXEL_FORMAT_L565, 0, false, false}, {1068, 128, 128, PIXEL_FORMAT_L565, 0, false, false}, {1060, 320, 320, PIXEL_FORMAT_L565, 0, false, false}},
     {1060, 1068, 1061, 1055}},
    {"ipod_nano_photo_info",
     {{1032, 42, 37, PIXEL_FORMAT_L565, 0, false, false}, {1023, 176, 132, PIXEL_FORMAT_B565, 0, false, false}},
     {1032, 1023}},
    {"ipod_nano_cover_art_info",
     {{1031, 42, 42, PIXEL_FORMAT_L565, 0, false, false}, {1027, 100, 100, PIXEL_FORMAT_L565, 0, false, false}},
     {1031, 1027}},
    {"ipod_video_photo_info",
     {{1036, 50, 41, PIXEL_FORMAT_L565, 0, false, false}, {1015, 130, 88, PIXEL_FORMAT_L565, 0, false, false}, {1024, 320, 240, PIXEL_FORMAT_L565, 0, false, false}, {1019, 720, 480, PIXEL_FORMAT_2VUY, 0, false, false}},
     {1019, 1024, 1036, 1015}},
    {"ipod_video_cover_art_info",
     {{1028, 100, 100, PIXEL_FORMAT_L565, 0, false, false}, {1029, 200, 200, PIXEL_FORMAT_L565, 0, false, false}},
     {1028, 1029}},
    {"ipod_photo_photo_info",
     {{1009, 42, 30, PIXEL_FORMAT_L565, 0, false, false}, {1015, 130, 88, PIXEL_FORMAT_L565, 0, false, false}, {1013, 220, 176, PIXEL_FORMAT_7, 0, false, false}, {1019, 720, 480, PIXEL_FORMAT_2VUY, 0, false, false}},
     {1019, 1013, 1009, 1015}},
    {"ipod_photo_cover_art_info",
     {{1017, 56, 56, PIXEL_FORMAT_L565, 0, false, false}, {1016, 140, 140, PIXEL_FORMAT_L565, 0, false, false}},
     {1017, 1016}},
};
// Ties one generation to the names of its expected tables. The generation is the lookup key, so
// rows may stand in any order as long as no generation appears twice.
struct CapabilityRow {
  IpodGeneration generation;
  // Must name an entry of kBuiltInTables. Unlike photo it may not be null, because it goes
  // straight to table(), which passes it to strcmp.
  const char* coverArt;
  const char* photo;  // null: none
};

// A generation without a row here is expected to get ipad_photo_info_4_3 for both kinds of
// artwork. The rows from GEN_IPAD_2 to GEN_IPAD_PRO_2 name that same table, so losing one of them
// would change no comparison; the asserted row count is what catches it.
const CapabilityRow kCapabilityRows[] = {
    {GEN_PHOTO, "ipod_photo_cover_art_info", "ipod_photo_photo_info"},
    {GEN_VIDEO_1, "ipod_video_cover_art_info", "ipod_video_photo_info"},
    {GEN_VIDEO_2, "ipod_video_cover_art_info", "ipod_video_photo_info"},
    {GEN_NANO_1, "ipod_nano_cover_art_info", "ipod_nano_photo_info"},
    {GEN_NANO_2, "ipod_nano_cover_art_info", "ipod_nano_photo_info"},
    {GEN_NANO_3, "ipod_classic_1_cover_art_info", "ipod_classic_1_photo_info"},
    {GEN_NANO_4, "ipod_nano4g_cover_art_info", "ipod_nano4g_photo_info"},
    {GEN_NANO_5, "ipod_nano5g_cover_art_info", "ipod_nano5g_photo_info"},
    {GEN_NANO_6, "ipod_nano6g_cover_art_info", "ipod_nano6g_photo_info"},
    {GEN_NANO_7, "ipod_nano7g_cover_art_info", "ipod_nano7g_photo_info"},
    {GEN_CLASSIC_1, "ipod_classic_1_cover_art_info", "ipod_classic_1_photo_info"},
    {GEN_CLASSIC_2, "ipod_classic_1_cover_art_info", "ipod_classic_1_photo_info"},
    {GEN_CLASSIC_3, "ipod_classic_1_cover_art_info", "ipod_classic_1_photo_info"},
    {GEN_TOUCH_1, "ipod_touch_1_cover_art_info", "ipod_touch_1_photo_info"},
    {GEN_TOUCH_2, "ipod_touch_1_cover_art_info", "ipod_touch_1_photo_info"},
    {GEN_TOUCH_3, "ipod_touch_1_cover_art_info", "ipod_touch_1_photo_info"},
    {GEN_TOUCH_4, "ipod_touch_1_cover_art_info", "iphone4_photo_info"},
    {GEN_TOUCH_6, "ipod_touch_1_cover_art_info", "iphone4_photo_info_4_3_0"},
    {GEN_IPHONE_1, "ipod_touch_1_cover_art_info", "ipod_touch_1_photo_info"},
    {GEN_IPHONE_4, "ipod_touch_4_cover_art_info", "iphone4_photo_info"},
    {GEN_IPHONE_4S, "ipod_touch_4_cover_art_info", "iphone4_photo_info"},
    {GEN_IPHONE_5, "ipod_touch_4_cover_art_info", "iphone5_photo_info"},
    {GEN_IPHONE_5C, "ipod_touch_4_cover_art_info", "iphone5_photo_info"},
    {GEN_IPHONE_5S, "ipod_touch_4_cover_art_info", "iphone5_photo_info"},
    {GEN_IPHONE_6, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_6_PLUS, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_6S, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_6S_PLUS, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_SE, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_7, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_7_PLUS, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_8, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_8_PLUS, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_X, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_XR, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_XS, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPHONE_XS_MAX, "ipod_touch_4_cover_art_info", "iphone6_photo_info"},
    {GEN_IPAD_1, "ipod_touch_1_cover_art_info", "ipad_photo_info"},
    {GEN_IPAD_2, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_3, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_MINI_1, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_4, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_AIR_1, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_AIR_2, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_MINI_2, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_MINI_3, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_MINI_4, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_PRO_1, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_5, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_6, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_IPAD_PRO_2, "ipad_photo_info_4_3", "ipad_photo_info_4_3"},
    {GEN_MOBILE_PHONE, "ipod_mobile_1_cover_art_info", nullptr},
};

// Linear search by text. It returns a reference into kBuiltInTables, so callers may keep it for
// the whole run.
const BuiltInTable& table(const char* name) {
  for (const BuiltInTable& t : kBuiltInTables)
    if (std::strcmp(t.name, name) == 0) return t;
  // ADD_FAILURE marks the test as failed but carries on, which a function with a return value
  // needs: the ASSERT macros contain a plain return and compile only in void functions.
  ADD_FAILURE() << "no table " << name;
  // Static so that the returned reference outlives the call. With its empty returned list,
  // expectTable either stops at the size check or runs no loop pass, so records.back() is not
  // called on the empty vector.
  static const BuiltInTable none{"none", {}, {}};
  return none;
}

// Checks a returned list against a built-in table: the returned order, and
// every field of every record.
void expectTable(const QList<_ArtworkFormat const*>& list, const BuiltInTable& t) {
  // Adds the table name to each failure reported below, since the messages themselves carry just a
  // format id or a position.
  SCOPED_TRACE(t.name);
  // Must stay an ASSERT: the loop indexes t.returned with positions from list, and a longer list
  // would read past its end. It leaves this helper only, so the calling test goes on with its next
  // table.
  ASSERT_EQ(static_cast<size_t>(list.size()), t.returned.size());
  for (int i = 0; i < list.size(); ++i) {
    const _ArtworkFormat* f = list[i];
    EXPECT_EQ(f->formatId, t.returned[i]) << "position " << i;
    // The record is found by id, not by position, because list is in returned order and records in
    // table order. For the classic cover list, position 0 is 1060, which is the last record of the
    // table.
    const Record* r = nullptr;
    for (const Record& candidate : t.records)
      if (candidate.formatId == f->formatId) r = &candidate;
    // Stops before the null pointer is dereferenced when the device hands out an id that the table
    // does not hold.
    ASSERT_NE(r, nullptr) << f->formatId;
    EXPECT_EQ(f->width, r->width) << f->formatId;
    EXPECT_EQ(f->height, r->height) << f->formatId;
    EXPECT_EQ(f->pixelFormat, r->pixelFormat) << f->formatId;
    EXPECT_EQ(f->imageSize, r->imageSize) << f->formatId;
    EXPECT_EQ(f->crop, r->crop) << f->formatId;
    EXPECT_EQ(f->isFaceAlbum, r->isFaceAlbum) << f->formatId;
    // Everything after the flags is 0 in a built-in record.
    EXPECT_FALSE(f->separateFile);
    // Gathering the integer fields in one array lets a single loop check them. The cast on quality
    // is needed because that field is unsigned and brace initialisation rejects a narrowing
    // conversion. A failure names the format id but not the field, so the order here helps only
    // when stepping through.
    const int32_t integers[] = {static_cast<int32_t>(f->quality), f->rotation, f->bottomInset, f->leftInset,
                                f->rightInset, f->topInset, f->displayWidth, f->colorAdjustment,
                                f->associatedFormat, f->rowBytesAlignment, f->offsetAlignment};
    for (int32_t value : integers) EXPECT_EQ(value, 0) << f->formatId;
    for (uint8_t byte : f->backColor) EXPECT_EQ(byte, 0) << f->formatId;
    EXPECT_FALSE(f->interlaced);
    EXPECT_FALSE(f->alignRowBytes);
    EXPECT_EQ(f->gamma, 0.0);
    // The record itself ends its table just as the table does: the one after
    // the last record in table order is the end marker.
    if (f->formatId == t.records.back().formatId) {
      // Stepping to f + 1 is valid only because the returned pointers point into the built-in
      // array itself, where the marker directly follows the last record. With pointers to separate
      // copies this would read unrelated memory. The check runs wherever that record turns up in
      // the list: for the classic cover table it is at position 0, with 1060.
      EXPECT_EQ((f + 1)->formatId, -1);
      EXPECT_EQ((f + 1)->width, -1);
      EXPECT_EQ((f + 1)->height, -1);
      EXPECT_EQ((f + 1)->pixelFormat, -1);
    }
  }
}

// Reduces a list to its format ids, keeping the order, so that it can be compared with a literal
// vector. Each pointer is dereferenced, so a list holding a null must have it removed first.
std::vector<int> ids(const QList<_ArtworkFormat const*>& list) {
  std::vector<int> out;
  for (const _ArtworkFormat* f : list) out.push_back(f->formatId);
  return out;
}

// A node with text and no children, the shape in which a single property of a format is stored.
DeviceInfos leaf(const QString& value) {
  DeviceInfos node;
  node.value = value;
  return node;
}

// Builds the node of one format: each pair becomes a child whose key is the property name and
// whose value is the text that setFormate converts.
DeviceInfos formatNode(const std::vector<std::pair<QString, QString>>& entries) {
  DeviceInfos node;
  for (const auto& e : entries) node.children.insert(e.first, leaf(e.second));
  return node;
}

}  // namespace

// Walks through the known generation values, not just the rows, so that generations relying on the
// default table are checked as well.
TEST(BuiltInArtwork, EveryGenerationGetsItsTablesInTheirReturnedOrder) {
  // Fixed counts make a lost or added entry visible here. Without them a dropped row would quietly
  // move its generation to the default branch below. ASSERT_EQ ends the test at once, since the
  // comparisons would then rest on incomplete tables.
  ASSERT_EQ(std::size(kBuiltInTables), 26u);
  ASSERT_EQ(std::size(kCapabilityRows), 52u);
  for (int g : knowledge::allGenerationValues()) {
    SCOPED_TRACE(g);
    FixedGenerationIPod device(static_cast<IpodGeneration>(g));
    // Stays null when the generation has no row, which selects the default branch below.
    const CapabilityRow* row = nullptr;
    for (const CapabilityRow& r : kCapabilityRows)
      if (r.generation == g) row = &r;
    // The argument picks the kind of artwork: true asks for cover art, false for photos.
    const QList<_ArtworkFormat const*> cover = device.getDefaultArtworkFmts(true);
    const QList<_ArtworkFormat const*> photo = device.getDefaultArtworkFmts(false);
    // The default applies to both kinds at once. GEN_TOUCH_5 and GEN_IPHONE_3GS, for example, have
    // no row and so must get the eight records of ipad_photo_info_4_3 twice.
    if (!row) {
      expectTable(cover, table("ipad_photo_info_4_3"));
      expectTable(photo, table("ipad_photo_info_4_3"));
      continue;
    }
    expectTable(cover, table(row->coverArt));
    // A null photo name means that an empty list is expected, which differs from having no row:
    // GEN_MOBILE_PHONE must get no photo formats rather than the default ones.
    if (row->photo) {
      expectTable(photo, table(row->photo));
    } else {
      EXPECT_TRUE(photo.isEmpty());
    }
  }
}

// Repeats a few results as plain literals, independent of the lookup through kCapabilityRows and
// table(). The picks cover three generations on the default table, two that share the classic
// tables, and one without photo formats.
TEST(BuiltInArtwork, SpotOrders) {
  const struct {
    IpodGeneration generation;
    std::vector<int> cover, photo;
  } cases[] = {
      {GEN_CLASSIC_1, {1060, 1068, 1061, 1055}, {1067, 1024, 1066}},
      {GEN_NANO_3, {1060, 1068, 1061, 1055}, {1067, 1024, 1066}},
      {GEN_REGULAR_1, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}},
      {GEN_TOUCH_5, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}},
      {GEN_IPHONE_3GS, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}, {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041}},
      {GEN_MOBILE_PHONE, {2002, 2003}, {}},
      {GEN_IPHONE_XR, {3101, 3102}, {4035, 4031, 4131, 3141}},
      {GEN_NANO_7, {1010, 1015, 1016, 1013}, {1007, 1005}},
  };
  for (const auto& c : cases) {
    FixedGenerationIPod device(c.generation);
    // Compares ids and their order only; the remaining fields are covered by expectTable in the
    // test above.
    EXPECT_EQ(ids(device.getDefaultArtworkFmts(true)), c.cover) << c.generation;
    EXPECT_EQ(ids(device.getDefaultArtworkFmts(false)), c.photo) << c.generation;
  }
}

// Uses a real IPod in the manager's list instead of a fixture with a fixed generation, so the
// generation has to come from what the device itself holds.
TEST(BuiltInArtwork, ListedClassicFallsBackToItsBuiltInFormats) {
  // Comes before GetIPodMedium, and is paired with Uninitialize_Corvane at the end so that later
  // tests do not inherit the manager's state.
  Initialize_Corvane();
  auto* manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
  ASSERT_NE(manager, nullptr);
  IPod classic(QString("/media/classic"), IIPod::DEVICE_TYPE_DISK);
  // The only identifying attribute this test sets. It goes in before the device is listed, and the
  // expected lists below are those of the classic generations.
  classic.insertAttribute("ModelNumber", "MB029");
  manager->addIpodToList(&classic);
  EXPECT_EQ(ids(classic.getSupportCovrArtworkFmts()), (std::vector<int>{1060, 1068, 1061, 1055}));
  EXPECT_EQ(ids(classic.getSupportPhotoArtworkFmts()), (std::vector<int>{1067, 1024, 1066}));
  // The device is a local object registered by its address, so it is taken off the list while both
  // it and the manager still exist.
  manager->removeIPodFromList(&classic);
  Uninitialize_Corvane();
}

// Gives each property its own value where it can, so that a text stored in the wrong field shows
// up as a wrong number.
TEST(SetFormate, ConvertsEveryEntry) {
  DeviceInfos node = formatNode({
      {"FormatId", "3101"}, {"RenderWidth", "512"}, {"RenderHeight", "256"}, {"PixelFormat", "42353635"},
      {"Crop", "1"}, {"IsFaceAlbumSpecification", "7"}, {"SeparateFile", "0"}, {"Quality", "4000000000"},
      {"Rotation", "-90"}, {"BottomInset", "1"}, {"LeftInset", "2"}, {"RightInset", "3"}, {"TopInset", "4"},
      {"BackColor", "258"}, {"DisplayWidth", "320"}, {"Interlaced", "1"}, {"AlignRowBytes", "-1"},
      {"ColorAdjustment", "5"}, {"GammaAdjustment", "2.2"}, {"AssociatedFormat", "3102"},
      {"RowBytesAlignment", "16"}, {"OffsetAlignment", "4096"},
  });
  _ArtworkFormat f{};
  f.imageSize = 77;  // never read from a description
  setFormate(&node, &f);
  EXPECT_EQ(f.formatId, 3101);
  EXPECT_EQ(f.width, 512);
  EXPECT_EQ(f.height, 256);
  EXPECT_EQ(f.pixelFormat, PIXEL_FORMAT_B565);
  EXPECT_EQ(f.imageSize, 77);
  EXPECT_TRUE(f.crop);
  // The text was 7: a flag is true for a non-zero number, not just for 1.
  EXPECT_TRUE(f.isFaceAlbum);
  EXPECT_FALSE(f.separateFile);
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so this passes only if the
  // text is converted as unsigned.
  EXPECT_EQ(f.quality, 4000000000u);
  EXPECT_EQ(f.rotation, -90);
  EXPECT_EQ(f.bottomInset, 1);
  EXPECT_EQ(f.leftInset, 2);
  EXPECT_EQ(f.rightInset, 3);
  EXPECT_EQ(f.topInset, 4);
  // The number is stored with its most significant byte first, whatever the byte order of the
  // machine. 258 is 0x00000102, which gives the bytes 00, 00, 01, 02.
  EXPECT_EQ(f.backColor[0], 0x00);
  EXPECT_EQ(f.backColor[1], 0x00);
  EXPECT_EQ(f.backColor[2], 0x01);
  EXPECT_EQ(f.backColor[3], 0x02);
  EXPECT_EQ(f.displayWidth, 320);
  EXPECT_TRUE(f.interlaced);
  // The text was -1: negative numbers count as true as well.
  EXPECT_TRUE(f.alignRowBytes);
  EXPECT_EQ(f.colorAdjustment, 5);
  EXPECT_DOUBLE_EQ(f.gamma, 2.2);
  EXPECT_EQ(f.associatedFormat, 3102);
  EXPECT_EQ(f.rowBytesAlignment, 16);
  EXPECT_EQ(f.offsetAlignment, 4096);
}

// The text must match exactly: a lower-case c or a trailing space makes it unknown. PixelOrder
// matters only for 4C353535, where a non-zero number selects the pixel-order variant. The text
// "one" does not convert, counts as 0 and so gives plain L555, and B565 ignores the entry
// altogether.
TEST(SetFormate, PixelFormatTexts) {
  const struct {
    const char* text;  // null: no entry
    const char* pixelOrder;  // null: no entry
    int code;
  } cases[] = {
      {"32767579", nullptr, PIXEL_FORMAT_2VUY}, {"42353635", nullptr, PIXEL_FORMAT_B565},
      {"4C353635", nullptr, PIXEL_FORMAT_L565}, {"4C353535", "1", PIXEL_FORMAT_L555_PIXEL_ORDER},
      {"4C353535", "-3", PIXEL_FORMAT_L555_PIXEL_ORDER}, {"4C353535", "0", PIXEL_FORMAT_L555},
      {"4C353535", nullptr, PIXEL_FORMAT_L555}, {"4C353535", "one", PIXEL_FORMAT_L555},
      {"6A706567", nullptr, PIXEL_FORMAT_JPEG}, {"79343230", nullptr, PIXEL_FORMAT_Y420},
      {"4c353635", nullptr, 0}, {"4C353635 ", nullptr, 0}, {"", nullptr, 0}, {nullptr, nullptr, 0},
      {"42353635", "1", PIXEL_FORMAT_B565},
  };
  for (const auto& c : cases) {
    DeviceInfos node;
    if (c.text) node.children.insert("PixelFormat", leaf(c.text));
    if (c.pixelOrder) node.children.insert("PixelOrder", leaf(c.pixelOrder));
    // A fresh zeroed record for each case, so that an unknown text shows as 0 and not as the code
    // left by the case before.
    _ArtworkFormat f{};
    setFormate(&node, &f);
    EXPECT_EQ(f.pixelFormat, c.code) << (c.text ? c.text : "(none)") << " " << (c.pixelOrder ? c.pixelOrder : "");
  }
  // An unknown text leaves the field as it was.
  DeviceInfos unknown = formatNode({{"PixelFormat", "00000000"}});
  _ArtworkFormat f{};
  // Starts from a code that none of the texts above produces. The loop started from 0 and so could
  // not tell an untouched field from one written as 0.
  f.pixelFormat = PIXEL_FORMAT_7;
  setFormate(&unknown, &f);
  EXPECT_EQ(f.pixelFormat, PIXEL_FORMAT_7);
}

// A text must convert as a whole and fit its type. 1.5 and 12px are not whole decimal integers,
// 99999999999 exceeds 32 bits, -1 is no unsigned number, 4294967296 is one more than an unsigned
// 32-bit value can hold, and 0x10 fails because hexadecimal is not accepted.
TEST(SetFormate, TextsThatDoNotConvertGiveZero) {
  DeviceInfos node = formatNode({
      {"FormatId", "1.5"}, {"RenderWidth", "12px"}, {"RenderHeight", "99999999999"}, {"Crop", "yes"},
      {"Quality", "-1"}, {"BackColor", "4294967296"}, {"GammaAdjustment", "bright"}, {"Rotation", ""},
      {"LeftInset", "0x10"},
  });
  _ArtworkFormat f;
  // Fills the record with a non-zero pattern, so that each 0 found below must have been written by
  // setFormate and was not there beforehand.
  std::memset(&f, 0xAB, sizeof f);
  setFormate(&node, &f);
  EXPECT_EQ(f.formatId, 0);
  EXPECT_EQ(f.width, 0);
  EXPECT_EQ(f.height, 0);
  EXPECT_FALSE(f.crop);
  EXPECT_EQ(f.quality, 0u);
  EXPECT_EQ(f.rotation, 0);
  EXPECT_EQ(f.leftInset, 0);
  EXPECT_EQ(f.gamma, 0.0);
  for (uint8_t byte : f.backColor) EXPECT_EQ(byte, 0);
  // Missing entries are written as 0 too; the pixel format stays.
  EXPECT_EQ(f.topInset, 0);
  EXPECT_EQ(f.offsetAlignment, 0);
  EXPECT_FALSE(f.interlaced);
  // The node has no PixelFormat entry, so the four pattern bytes must still be in place, read here
  // as one 32-bit number.
  EXPECT_EQ(f.pixelFormat, static_cast<int32_t>(0xABABABAB));

  DeviceInfos negative = formatNode({{"BackColor", "-1"}});
  setFormate(&negative, &f);
  // A negative colour is refused as a whole; it does not wrap round to 0xFFFFFFFF, which would
  // give four bytes of 0xFF.
  for (uint8_t byte : f.backColor) EXPECT_EQ(byte, 0);
}

// Each argument is null in turn while the other is valid, so both checks are needed for the calls
// to return without touching memory.
TEST(SetFormate, NullArgumentsDoNothing) {
  DeviceInfos node = formatNode({{"FormatId", "5"}});
  _ArtworkFormat f{};
  setFormate(nullptr, &f);
  setFormate(&node, nullptr);
  EXPECT_EQ(f.formatId, 0);
}

// Keys are compared as text, character by character: 1010, 3001, 301, 901. Here 3001 comes before
// 301 because the third characters are 0 and 1. Numeric order would be 301, 901, 1010, 3001, and
// the insertion order below is different again.
TEST(DeviceArtwork, BuildFmtsFollowsTheTextOrderOfTheKeys) {
  // The null handle is enough because the description is put into the tree by hand and buildFmts
  // reads it from there.
  IPod device(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  device.updateDeviceInfos([](QMap<QString, DeviceInfos>& tree) {
    DeviceInfos art;
    art.children.insert("901", formatNode({{"FormatId", "901"}}));
    art.children.insert("3001", formatNode({{"FormatId", "3001"}}));
    art.children.insert("301", formatNode({{"FormatId", "301"}}));
    art.children.insert("1010", formatNode({{"FormatId", "1010"}}));
    tree.insert("AlbumArt", art);
  });
  QList<_ArtworkFormat const*> list;
  list.append(nullptr);  // appended to, not replaced
  device.buildFmts("AlbumArt", list);
  // The null already in the list plus one record for each of the four children.
  ASSERT_EQ(list.size(), 5);
  EXPECT_EQ(list[0], nullptr);
  // ids() dereferences each entry, so the null has to go first.
  list.removeFirst();
  EXPECT_EQ(ids(list), (std::vector<int>{1010, 3001, 301, 901}));
  QList<_ArtworkFormat const*> none;
  // A key that is not in the tree adds nothing and is not an error; falling back to built-in
  // formats is left to the getSupport functions.
  device.buildFmts("Missing", none);
  EXPECT_TRUE(none.isEmpty());
}

// Runs in three steps whose order matters: ask without a description, add one and ask again, then
// change the tree and ask a third time. The first step shows that a fallback does not block a
// later description, the last that a description once read is kept.
TEST(DeviceArtwork, DescriptionIsCachedAfterTheFirstSuccess) {
  FixedGenerationIPod device(GEN_IPHONE_XR, IIPod::DEVICE_TYPE_MOBILE);
  // Without a description: the built-in lists, looked for again on each call.
  EXPECT_EQ(ids(device.getSupportCovrArtworkFmts()), (std::vector<int>{3101, 3102}));
  EXPECT_EQ(ids(device.getSupportPhotoArtworkFmts()), (std::vector<int>{4035, 4031, 4131, 3141}));
  device.updateDeviceInfos([](QMap<QString, DeviceInfos>& tree) {
    DeviceInfos art, images;
    art.children.insert("3005", formatNode({{"FormatId", "3005"}, {"PixelFormat", "4C353535"}, {"PixelOrder", "1"}}));
    images.children.insert("4005", formatNode({{"FormatId", "4005"}, {"PixelFormat", "6A706567"}}));
    images.children.insert("empty", DeviceInfos());  // still a record, all fields 0
    tree.insert("AlbumArt", art);
    tree.insert("ImageSpecifications", images);
  });
  const auto cover = device.getSupportCovrArtworkFmts();
  // The description replaces the built-in list and is not merged with it; otherwise 3101 and 3102
  // would be here too.
  ASSERT_EQ(cover.size(), 1);
  EXPECT_EQ(cover[0]->formatId, 3005);
  EXPECT_EQ(cover[0]->pixelFormat, PIXEL_FORMAT_L555_PIXEL_ORDER);
  const auto photo = device.getSupportPhotoArtworkFmts();
  // The key 4005 sorts before the key "empty" because digits precede letters, so the zeroed record
  // comes second.
  EXPECT_EQ(ids(photo), (std::vector<int>{4005, 0}));

  // Later changes of the tree are not seen: the same records come back.
  device.updateDeviceInfos([](QMap<QString, DeviceInfos>& tree) {
    // If the tree were read again, cover art would fall back to 3101 and 3102, and the key 1 added
    // below would sort to the front of the photo list.
    tree.remove("AlbumArt");
    tree["ImageSpecifications"].children.insert("1", formatNode({{"FormatId", "1"}}));
  });
  // Comparing the lists compares pointers, so this demands the very same records at the same
  // addresses, not merely equal contents.
  EXPECT_EQ(device.getSupportCovrArtworkFmts(), cover);
  EXPECT_EQ(device.getSupportPhotoArtworkFmts(), photo);
}

TEST(DeviceArtwork, NodeWithoutChildrenFallsBack) {
  FixedGenerationIPod device(GEN_CLASSIC_1);
  // Creates the AlbumArt key with a text but no children. The key being present is therefore not
  // enough for the description to count.
  device.insertAttribute("AlbumArt", "not a list");
  EXPECT_EQ(ids(device.getSupportCovrArtworkFmts()), (std::vector<int>{1060, 1068, 1061, 1055}));
  // The repeated call is deliberate: together with the count below it shows that the first
  // fallback was not stored, in contrast to a description, which is.
  EXPECT_EQ(ids(device.getSupportCovrArtworkFmts()), (std::vector<int>{1060, 1068, 1061, 1055}));
  EXPECT_EQ(device.asked.load(), 2);  // the fallback is built afresh each time
}
