// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/language_level.h>

// Symbols of libzephlin are hidden unless marked with ZEPHLIN_EXPORT.
#if defined(__GNUC__) || defined(__clang__)
#define ZEPHLIN_EXPORT __attribute__((visibility("default")))
#else
#define ZEPHLIN_EXPORT
#endif
