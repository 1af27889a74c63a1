// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/artwork_format.h>
#include <zephlin/device_infos.h>
#include <zephlin/export.h>

// Fills `record` from one artwork format node of a device's description
// ("FormatId", "RenderWidth", "PixelFormat", ...). Every field but imageSize
// is written; an entry that is missing or does not convert gives 0, except
// "PixelFormat", whose unknown texts leave pixelFormat as it was. Null
// arguments do nothing. The record stays the caller's.
ZEPHLIN_EXPORT void setFormate(DeviceInfos* node, _ArtworkFormat* record);
