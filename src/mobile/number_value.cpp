// SPDX-License-Identifier: LGPL-2.1-or-later
// Framework numbers read as signed integers.
#include "mobile/number_value.h"

#include <cmath>

bool readSignedInteger(uint64_t bits, int64_t min, int64_t max, int64_t& out) {
  const int64_t number = static_cast<int64_t>(bits);
  if (number < min || number > max) return false;
  out = number;
  return true;
}

bool readSignedReal(double real, int64_t min, int64_t max, bool truncateReals, int64_t& out) {
  if (!std::isfinite(real)) return false;
  const double whole = std::trunc(real);
  if (!truncateReals && whole != real) return false;
  // The upper bound is max + 1 exclusive, which a double holds exactly for
  // the bounds of 32 and 64 bits, so the conversion below stays defined.
  if (!(whole >= static_cast<double>(min) && whole < static_cast<double>(max) + 1.0)) return false;
  out = static_cast<int64_t>(whole);
  return true;
}

bool readSignedNumber(plist_t value, int64_t min, int64_t max, bool truncateReals, int64_t& out) {
  if (!value) return false;
  const plist_type type = plist_get_node_type(value);
  if (type == PLIST_UINT) {
    uint64_t raw = 0;
    plist_get_uint_val(value, &raw);
    return readSignedInteger(raw, min, max, out);
  }
  if (type == PLIST_REAL) {
    double real = 0;
    plist_get_real_val(value, &real);
    return readSignedReal(real, min, max, truncateReals, out);
  }
  return false;
}
