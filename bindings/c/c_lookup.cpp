// SPDX-License-Identifier: LGPL-2.1-or-later
// Generations from model numbers, serial numbers and product types, offline.
#include <zephlin/generation_lookup.h>
#include <zephlin/zephlin_c.h>

namespace {

// The model-number lookup gives 0 both for a first-generation iPod and for
// a miss; the table tells them apart. It is read as the lookup reads it:
// one leading letter skipped, the rest compared ignoring case.
bool listedAsFirstGeneration(const char* modelNumber) {
  QString rest = QString::fromUtf8(modelNumber);
  if (!rest.isEmpty() && rest.at(0).unicode() < 128 && rest.at(0).isLetter()) rest.remove(0, 1);
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); row && !row->modelNumber.isNull();
       ++row)
    if (row->generation == GEN_REGULAR_1 && !row->modelNumber.isEmpty() &&
        row->modelNumber.compare(rest, Qt::CaseInsensitive) == 0) return true;
  return false;
}

zephlin_error found(int generation, bool identified, int* out) {
  if (!identified) return ZEPHLIN_ERROR_NOT_FOUND;
  *out = generation;
  return ZEPHLIN_OK;
}

}  // namespace

extern "C" {

zephlin_error zephlin_lookup_model_number(const char* model_number, int* generation) {
  if (!model_number || !generation) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const int g = ipod_generation_from_model_number(model_number);
  return found(g, g != 0 || (*model_number && listedAsFirstGeneration(model_number)), generation);
}

zephlin_error zephlin_lookup_serial_number(const char* serial_number, int* generation) {
  if (!serial_number || !generation) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const int g = ipod_generation_from_serial(serial_number);
  return found(g, g != 0, generation);
}

zephlin_error zephlin_lookup_product_type(const char* product_type, int* generation) {
  if (!product_type || !generation) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const int g = ipod_generation_from_product_type(product_type);
  return found(g, g != 0, generation);
}

}  // extern "C"
