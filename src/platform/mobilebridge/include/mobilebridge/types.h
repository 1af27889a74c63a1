// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The bridge's handle and message types, which it shares with the library
// above it: they are declared once, in the base below both.
#include <zephlin/mobile_types.h>
