// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The rows of the library's table data files that are not exported, read
// here so tests can check their counts, terminators and row order against
// the behaviour of the lookups.
#include <zephlin/generation.h>

namespace knowledge_tables {

struct SerialRow {
  const char* suffix;
  const char* modelNumber;
};
inline const SerialRow kSerialRows[] = {
#include "models/serial_suffixes.inc"
};

struct ProductTypeRow {
  const char* productType;
  IpodGeneration generation;
};
inline const ProductTypeRow kProductTypeRows[] = {
#include "models/product_types.inc"
};

struct NameRow {
  IpodGeneration generation;
  const char* name;
};
inline const NameRow kNameRows[] = {
#include "models/generation_names.inc"
};

}  // namespace knowledge_tables
