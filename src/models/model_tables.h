// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The built-in identification tables, shared by the lookups of this folder.
#include <zephlin/generation_lookup.h>

namespace models {

struct SerialSuffixRow {
  const char* suffix;       // three characters; null in the terminator row
  const char* modelNumber;  // null in the terminator row
};

struct ProductTypeRow {
  const char* productType;  // null in the last row
  IpodGeneration generation;
};

struct GenerationNameRow {
  IpodGeneration generation;
  QString name;  // null in the terminator row
};

// 309 rows: "Invalid", "Unknown", 306 model rows, terminator.
extern const IpodModelNumberRow ipod_number_generation_table[];
// 245 rows and a row of two null texts.
extern const SerialSuffixRow serial_to_model_mapping[];
// 75 rows and a row with a null text.
extern const ProductTypeRow ipod_procucttype_generation_table[];
extern const int ipod_procucttype_generation_table_size;  // 76
// 66 rows and a terminator with a null name.
extern const GenerationNameRow ipod_generation_name_table[];

}  // namespace models
