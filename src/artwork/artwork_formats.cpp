// SPDX-License-Identifier: LGPL-2.1-or-later
// Artwork formats of a device: the built-in lists by generation, and the
// formats read from the device's own description, which take precedence.
#include "artwork/artwork_tables.h"
#include "artwork/qt5_quicksort.h"
#include "mobile/leaf_text.h"

#include <zephlin/artwork.h>
#include <zephlin/ipod.h>

#include <map>

namespace {

// JPEG formats first. Only this sort uses it.
bool fmtLessThan(_ArtworkFormat const* a, _ArtworkFormat const* b) {
  return a->pixelFormat == PIXEL_FORMAT_JPEG && b->pixelFormat != PIXEL_FORMAT_JPEG;
}

// A built-in table's records in the order hosts receive them: table order,
// then Qt 5's unstable sort with fmtLessThan. The order depends on this
// exact algorithm, including where it moves non-JPEG formats.
QList<_ArtworkFormat const*> sortedTable(const _ArtworkFormat* table) {
  QList<_ArtworkFormat const*> list;
  if (!table) return list;
  for (const _ArtworkFormat* format = table; format->formatId != -1; ++format) list.append(format);
  artwork::qt5QuickSort(list.begin(), list.end(), fmtLessThan);
  return list;
}

// The tables are constant, so each list is sorted once, on first use, and
// every call hands out a shared copy. Indexed by generation; a generation
// without a capability row (or outside the enumeration) gets the default.
class DefaultLists {
 public:
  DefaultLists() {
    std::map<const _ArtworkFormat*, QList<_ArtworkFormat const*>> sorted;
    const auto of = [&sorted](const _ArtworkFormat* table) {
      auto it = sorted.find(table);
      if (it == sorted.end()) it = sorted.emplace(table, sortedTable(table)).first;
      return it->second;
    };
    const QList<_ArtworkFormat const*> fallback = of(artwork::ipad_photo_info_4_3);
    for (auto& kinds : m_lists) kinds[0] = kinds[1] = fallback;
    m_fallback = fallback;
    // The first row of a generation is its match.
    bool seen[kGenerations] = {};
    for (const artwork::ArtworkCapability* row = artwork::ipod_artwork_capabilities; row->generation != GEN_UNKNOWN;
         ++row) {
      const int index = static_cast<int>(row->generation);
      if (index < 0 || index >= kGenerations || seen[index]) continue;
      seen[index] = true;
      m_lists[index][1] = of(row->coverArt);
      m_lists[index][0] = of(row->photo);
    }
  }
  const QList<_ArtworkFormat const*>& of(int generation, bool coverArt) const {
    if (generation < 0 || generation >= kGenerations) return m_fallback;
    return m_lists[generation][coverArt ? 1 : 0];
  }

 private:
  static constexpr int kGenerations = GEN_IPHONE_XS_MAX + 1;
  QList<_ArtworkFormat const*> m_lists[kGenerations][2];  // [generation][photo, cover art]
  QList<_ArtworkFormat const*> m_fallback;
};

const DefaultLists& defaultLists() {
  static const DefaultLists lists;
  return lists;
}

// The entry's text, or an empty text when the node has no such entry (or a
// container under it).
QString entry(const DeviceInfos& node, const char* key) { return leafText(node.children, QLatin1String(key)); }

int32_t integer(const DeviceInfos& node, const char* key) { return entry(node, key).toInt(nullptr, 10); }
bool flag(const DeviceInfos& node, const char* key) { return integer(node, key) != 0; }

}  // namespace

QList<_ArtworkFormat const*> IPod::getDefaultArtworkFmts(bool coverArt) {
  return defaultLists().of(getGeneration(), coverArt);
}

void setFormate(DeviceInfos* node, _ArtworkFormat* record) {
  if (!node || !record) return;
  const DeviceInfos& n = *node;
  record->formatId = integer(n, "FormatId");
  record->width = integer(n, "RenderWidth");
  record->height = integer(n, "RenderHeight");

  const QString pixelFormat = entry(n, "PixelFormat");
  if (pixelFormat == QLatin1String("32767579")) record->pixelFormat = PIXEL_FORMAT_2VUY;
  else if (pixelFormat == QLatin1String("42353635")) record->pixelFormat = PIXEL_FORMAT_B565;
  else if (pixelFormat == QLatin1String("4C353635")) record->pixelFormat = PIXEL_FORMAT_L565;
  else if (pixelFormat == QLatin1String("4C353535"))
    record->pixelFormat = integer(n, "PixelOrder") != 0 ? PIXEL_FORMAT_L555_PIXEL_ORDER : PIXEL_FORMAT_L555;
  else if (pixelFormat == QLatin1String("6A706567")) record->pixelFormat = PIXEL_FORMAT_JPEG;
  else if (pixelFormat == QLatin1String("79343230")) record->pixelFormat = PIXEL_FORMAT_Y420;

  record->crop = flag(n, "Crop");
  record->isFaceAlbum = flag(n, "IsFaceAlbumSpecification");
  record->separateFile = flag(n, "SeparateFile");
  record->quality = entry(n, "Quality").toUInt(nullptr, 10);
  record->rotation = integer(n, "Rotation");
  record->bottomInset = integer(n, "BottomInset");
  record->leftInset = integer(n, "LeftInset");
  record->rightInset = integer(n, "RightInset");
  record->topInset = integer(n, "TopInset");
  const uint32_t backColor = entry(n, "BackColor").toUInt(nullptr, 10);
  record->backColor[0] = static_cast<uint8_t>(backColor >> 24);
  record->backColor[1] = static_cast<uint8_t>(backColor >> 16);
  record->backColor[2] = static_cast<uint8_t>(backColor >> 8);
  record->backColor[3] = static_cast<uint8_t>(backColor);
  record->displayWidth = integer(n, "DisplayWidth");
  record->interlaced = flag(n, "Interlaced");
  record->alignRowBytes = flag(n, "AlignRowBytes");
  record->colorAdjustment = integer(n, "ColorAdjustment");
  record->gamma = entry(n, "GammaAdjustment").toDouble();
  record->associatedFormat = integer(n, "AssociatedFormat");
  record->rowBytesAlignment = integer(n, "RowBytesAlignment");
  record->offsetAlignment = integer(n, "OffsetAlignment");
}

void IPod::buildFmts(QString const& key, QList<_ArtworkFormat const*>& list) {
  DeviceInfos node;
  {
    zephlin::ReadLock lock(m_infoLock);
    node = m_deviceInfos.value(key);
  }
  // The children map is ordered by key text, so formats come out in
  // ascending text order of their keys.
  QList<_ArtworkFormat const*> built;
  std::vector<std::unique_ptr<_ArtworkFormat>> records;
  for (auto it = node.children.begin(); it != node.children.end(); ++it) {
    auto record = std::make_unique<_ArtworkFormat>();  // zero-filled
    setFormate(&it.value(), record.get());
    built.append(record.get());
    records.push_back(std::move(record));
  }
  {
    // The records live as long as this object.
    zephlin::MutexLock lock(m_formatLock);
    for (auto& record : records) m_ownedFormats.push_back(std::move(record));
  }
  list.append(built);
}

// The cached list of one kind, filled once from the device's description;
// while the device describes none, the built-in list of its generation.
QList<_ArtworkFormat const*> IPod::cachedFormats(const QString& key, bool coverArt) {
  {
    zephlin::MutexLock lock(m_formatLock);
    const QList<_ArtworkFormat const*>& cache = coverArt ? m_coverFormats : m_photoFormats;
    if (!cache.isEmpty()) return cache;
  }
  QList<_ArtworkFormat const*> built;
  buildFmts(key, built);
  if (!built.isEmpty()) {
    zephlin::MutexLock lock(m_formatLock);
    QList<_ArtworkFormat const*>& cache = coverArt ? m_coverFormats : m_photoFormats;
    if (cache.isEmpty()) cache = built;  // a concurrent first call may have won
    return cache;
  }
  return getDefaultArtworkFmts(coverArt);
}

QList<_ArtworkFormat const*> IPod::getSupportCovrArtworkFmts() { return cachedFormats(QStringLiteral("AlbumArt"), true); }

QList<_ArtworkFormat const*> IPod::getSupportPhotoArtworkFmts() {
  return cachedFormats(QStringLiteral("ImageSpecifications"), false);
}
