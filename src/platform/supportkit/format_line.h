// SPDX-License-Identifier: LGPL-2.1-or-later
// The text of one log line: a printf-style format and its arguments, however
// long the result.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace supportkit {

inline std::string formatLine(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace supportkit
