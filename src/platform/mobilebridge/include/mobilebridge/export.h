// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#if defined(__GNUC__) || defined(__clang__)
// Keeps marked symbols exported even when the build hides symbols by default.
#define MOBILEBRIDGE_EXPORT __attribute__((visibility("default")))
#else
#define MOBILEBRIDGE_EXPORT
#endif
