// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstdint>

// Pixel-format codes of _ArtworkFormat::pixelFormat.
enum ArtworkPixelFormat {
  PIXEL_FORMAT_2VUY = 1,
  PIXEL_FORMAT_Y420 = 2,
  PIXEL_FORMAT_L565 = 4,
  PIXEL_FORMAT_B565 = 6,
  PIXEL_FORMAT_7 = 7,
  PIXEL_FORMAT_L555 = 8,
  PIXEL_FORMAT_L555_PIXEL_ORDER = 12,
  PIXEL_FORMAT_JPEG = 22
};

// One artwork image format. The host reads records through pointers, so this
// layout (fields, order, widths) is part of the interface.
struct _ArtworkFormat {
  int32_t formatId;       // -1 ends a built-in table
  int32_t width;
  int32_t height;
  int32_t pixelFormat;    // ArtworkPixelFormat, 0 when unknown
  int32_t imageSize;      // built-in formats only
  bool crop;
  bool isFaceAlbum;
  bool separateFile;
  uint32_t quality;
  int32_t rotation;
  int32_t bottomInset;
  int32_t leftInset;
  int32_t rightInset;
  int32_t topInset;
  uint8_t backColor[4];   // most significant byte first
  int32_t displayWidth;
  bool interlaced;
  bool alignRowBytes;
  int32_t colorAdjustment;
  double gamma;
  int32_t associatedFormat;
  int32_t rowBytesAlignment;
  int32_t offsetAlignment;
};
