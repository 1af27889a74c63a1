// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for the artwork formats a device describes: setFormate on every node
// of an arbitrary tree, and the device object's builder and getters on it.
#include "fuzz_entries.h"
#include "fuzz_input.h"

#include <zephlin/artwork.h>
#include <zephlin/ipod.h>

#include <cstring>

namespace fuzzentry {

namespace {

// Builds a map of DeviceInfos trees from the fuzz bytes and runs the artwork format code on it in
// two stages. First setFormate fills a record fenced by guard bytes for each child of each
// top-level entry. Then an IPod with no device handle takes a copy of the tree and is asked for
// its cover and photo lists, whose lengths must fit the tree and whose records must stay the same
// after the device's tree is cleared. A failed check in the entry clears ok and the run goes on,
// while expect keeps the first message.
const char* const kKeys[] = {
    "AlbumArt",        "ImageSpecifications", "FormatId",         "RenderWidth",      "RenderHeight",
    "PixelFormat",     "PixelOrder",          "Crop",             "IsFaceAlbumSpecification",
    "SeparateFile",    "Quality",             "Rotation",         "BottomInset",      "LeftInset",
    "RightInset",      "TopInset",            "BackColor",        "DisplayWidth",     "Interlaced",
    "AlignRowBytes",   "ColorAdjustment",     "GammaAdjustment",  "AssociatedFormat", "RowBytesAlignment",
    "OffsetAlignment", "",
};

// Several entries sit at or just past a numeric limit: 4294967296 is 2^32, 9223372036854775808 is
// 2^63, and 1e309 is too large for a double. Entries are picked by index modulo the table length,
// so adding or moving one changes what a kept input means.
const char* const kValues[] = {
    "32767579", "42353635", "4C353635", "4C353535", "6A706567", "79343230", "4c353635", "0",
    "1",        "-1",       "258",      "2.2",      "nan",      "inf",      "-inf",     "1e309",
    "4294967295", "4294967296", "2147483647", "-2147483648", "9223372036854775808", " 12", "12 ", "+7",
    "0x10",     "",         "3001",     "301",      "901",      "1010",     "\xc3\xa9", "\xff\xfe",
};

// Three quarters of the choice bytes pick a table entry and the rest take raw bytes. With the 26
// keys, choice 27 gives 27 % 26 = 1, "ImageSpecifications".
QString text(FuzzInput& in, const char* const* table, size_t tableSize) {
  const uint8_t choice = in.u8();
  if (choice < 0xC0) return QString::fromUtf8(table[choice % tableSize]);
  const std::string raw = in.bytes(in.u8() % 48);
  // The low bit of choice selects the decoding: 0xC1 reads UTF-8, where malformed bytes become
  // replacement characters, and 0xC0 reads Latin-1, where each byte is one character. Passing the
  // length keeps NUL bytes inside the text.
  return (choice & 1) ? QString::fromUtf8(raw.data(), static_cast<int>(raw.size()))
                      : QString::fromLatin1(raw.data(), static_cast<int>(raw.size()));
}

QString keyText(FuzzInput& in) { return text(in, kKeys, sizeof kKeys / sizeof *kKeys); }
QString valueText(FuzzInput& in) { return text(in, kValues, sizeof kValues / sizeof *kValues); }

// The caller starts at depth 1, and a node at depth 4 gets a value but no children, which bounds
// the recursion whatever the input says. The child count is at most 23, and the loop ends early
// once the input runs out.
DeviceInfos node(FuzzInput& in, int depth) {
  DeviceInfos out;
  out.value = valueText(in);
  if (depth >= 4) return out;
  const int children = in.u8() % 24;
  for (int i = 0; i < children && !in.empty(); ++i) {
    // The key is read in its own statement because C++ does not fix the order in which call
    // arguments are evaluated, and both reads advance the same input.
    const QString key = keyText(in);
    out.children.insert(key, node(in, depth + 1));
  }
  return out;
}

// A record whose neighbours and imageSize betray writes they should not see.
struct GuardedRecord {
  unsigned char before[16];
  _ArtworkFormat record;
  unsigned char after[16];
};

// A damaged fence byte records its own message, but a changed imageSize just returns false, so the
// caller adds the message for that case.
bool guardsHold(const GuardedRecord& g, int32_t imageSize) {
  for (unsigned char b : g.before)
    if (b != 0x5A) return expect(false, "b != 0x5A");
  for (unsigned char b : g.after)
    if (b != 0x5A) return expect(false, "b != 0x5A");
  return g.record.imageSize == imageSize;
}

// Reads every field of every record, so a dangling pointer shows; false for
// a null entry.
volatile uint64_t g_sink = 0;
bool readable(const QList<_ArtworkFormat const*>& list) {
  uint64_t sum = 0;
  for (const _ArtworkFormat* f : list) {
    if (!f) return expect(false, "!f");
    const int32_t fields[] = {f->formatId,    f->width,         f->height,          f->pixelFormat,
                              f->imageSize,   f->rotation,      f->bottomInset,     f->leftInset,
                              f->rightInset,  f->topInset,      f->displayWidth,    f->colorAdjustment,
                              f->associatedFormat, f->rowBytesAlignment, f->offsetAlignment};
    for (int32_t v : fields) sum += static_cast<uint32_t>(v);
    // Comparing gamma with itself reads the field but adds only 0 or 1, so a NaN or huge value is
    // never converted to an integer.
    sum += f->quality + f->crop + f->isFaceAlbum + f->separateFile + f->interlaced + f->alignRowBytes +
           f->backColor[0] + f->backColor[1] + f->backColor[2] + f->backColor[3] + (f->gamma == f->gamma);
  }
  // The volatile store makes the sum observable, so the compiler cannot drop the field reads that
  // lead to it.
  g_sink = g_sink + sum;
  return true;
}

bool knownPixelFormat(int32_t code) {
  switch (code) {
    case 0: case PIXEL_FORMAT_2VUY: case PIXEL_FORMAT_Y420: case PIXEL_FORMAT_L565: case PIXEL_FORMAT_B565:
    case PIXEL_FORMAT_7: case PIXEL_FORMAT_L555: case PIXEL_FORMAT_L555_PIXEL_ORDER: case PIXEL_FORMAT_JPEG:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool artworkFormats(const uint8_t* data, size_t size) {
  quietLibrary();
  FuzzInput in(data, size);
  QMap<QString, DeviceInfos> tree;
  const int entries = in.u8() % 6;
  for (int i = 0; i < entries && !in.empty(); ++i) {
    const QString key = keyText(in);
    // A repeated key replaces the earlier entry, so the tree can hold fewer entries than were
    // drawn.
    tree.insert(key, node(in, 1));
  }

  bool ok = true;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    for (auto child = it->children.begin(); child != it->children.end(); ++child) {
      GuardedRecord g;
      // The fill covers the fences and the record alike, so an imageSize that setFormate leaves
      // alone still reads 0x5A5A5A5A, the value guardsHold is given below.
      std::memset(&g, 0x5A, sizeof g);
      // Zero is a code knownPixelFormat accepts, so a node that sets no pixel format passes the
      // check.
      g.record.pixelFormat = 0;
      setFormate(&child.value(), &g.record);
      if (!guardsHold(g, 0x5A5A5A5A)) ok = expect(false, "!guardsHold(g, 0x5A5A5A5A)");
      if (!knownPixelFormat(g.record.pixelFormat)) ok = expect(false, "!knownPixelFormat(g.record.pixelFormat)");
    }
  }
  setFormate(nullptr, nullptr);
  DeviceInfos empty;
  setFormate(&empty, nullptr);

  // The cast names the constructor to use, as IPod can also be built from a mount point string.
  IPod device(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  // The device gets its own copy, so clearing its map later leaves tree intact for the buildFmts
  // calls.
  device.updateDeviceInfos([&tree](QMap<QString, DeviceInfos>& own) { own = tree; });
  const QList<_ArtworkFormat const*> cover = device.getSupportCovrArtworkFmts();
  const QList<_ArtworkFormat const*> photo = device.getSupportPhotoArtworkFmts();
  // value() gives a default node for an absent key and does not insert it, so a missing entry
  // counts as 0 children. Three children here call for exactly three cover formats, none for a
  // list that is merely not empty.
  const int coverNodes = tree.value(QStringLiteral("AlbumArt")).children.size();
  const int photoNodes = tree.value(QStringLiteral("ImageSpecifications")).children.size();
  // The device's own formats, one per node, or the built-in list.
  if (coverNodes > 0 ? cover.size() != coverNodes : cover.isEmpty()) ok = expect(false, "coverNodes > 0 ? cover.size() != coverNodes : cover.isEmpty()");
  if (photoNodes > 0 ? photo.size() != photoNodes : photo.isEmpty()) ok = expect(false, "photoNodes > 0 ? photo.size() != photoNodes : photo.isEmpty()");
  if (!readable(cover) || !readable(photo)) ok = expect(false, "!readable(cover) || !readable(photo)");
  // Cached: later calls give the same records even after the tree changes.
  device.updateDeviceInfos([](QMap<QString, DeviceInfos>& own) { own.clear(); });
  // The lists hold pointers, so this compares record addresses and not their contents.
  if (coverNodes > 0 && device.getSupportCovrArtworkFmts() != cover) ok = expect(false, "coverNodes > 0 && device.getSupportCovrArtworkFmts() != cover");
  if (photoNodes > 0 && device.getSupportPhotoArtworkFmts() != photo) ok = expect(false, "photoNodes > 0 && device.getSupportPhotoArtworkFmts() != photo");

  QList<_ArtworkFormat const*> built;
  device.updateDeviceInfos([&tree](QMap<QString, DeviceInfos>& own) { own = tree; });
  // Every top-level key is tried, not just the two the getters use, and all calls share one output
  // list.
  for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) device.buildFmts(it.key(), built);
  if (!readable(built)) ok = expect(false, "!readable(built)");
  device.buildFmts(QStringLiteral("absent key"), built);
  return ok;
}

}  // namespace fuzzentry
