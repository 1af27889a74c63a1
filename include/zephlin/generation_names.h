// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>

#include <QString>

// Display name of a generation value; an empty text for a value without a
// name (every value from -1 to 64 has one). Safe on any thread.
ZEPHLIN_EXPORT QString ipod_name_from_generation(int generation);

// One row of hwmodel2dtype: a hardware model code of the platform and a
// display name for the host.
struct HwModelNameRow {
  const char* hwModel;
  const char* name;
};

extern "C" {
// Hardware model codes and display names for the host's own use: 37 rows and
// a terminator row whose two texts are empty (not null). The texts belong to
// the library; nothing inside the library reads this table.
ZEPHLIN_EXPORT extern HwModelNameRow hwmodel2dtype[38];
}
