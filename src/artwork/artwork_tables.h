// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The built-in artwork format tables and which of them each generation uses.
#include <zephlin/artwork_format.h>
#include <zephlin/generation.h>

namespace artwork {

// A built-in record: the fields after separateFile are 0 in every one.
constexpr _ArtworkFormat artworkFormat(int32_t formatId, int32_t width, int32_t height, int32_t pixelFormat,
                                       int32_t imageSize, bool crop, bool isFaceAlbum) {
  _ArtworkFormat format{};
  format.formatId = formatId;
  format.width = width;
  format.height = height;
  format.pixelFormat = pixelFormat;
  format.imageSize = imageSize;
  format.crop = crop;
  format.isFaceAlbum = isFaceAlbum;
  return format;
}

// Ends every built-in table.
constexpr _ArtworkFormat kArtworkFormatEnd = artworkFormat(-1, -1, -1, -1, 0, false, false);

struct ArtworkCapability {
  IpodGeneration generation;     // GEN_UNKNOWN ends the table
  const _ArtworkFormat* coverArt;  // null: none
  const _ArtworkFormat* photo;     // null: none
};

// Used for both kinds by every generation without a capability row.
extern const _ArtworkFormat ipad_photo_info_4_3[];
extern const ArtworkCapability ipod_artwork_capabilities[];

}  // namespace artwork
