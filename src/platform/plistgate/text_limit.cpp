// SPDX-License-Identifier: LGPL-2.1-or-later
// The limit on text values from outside.
#include "plistgate/text_limit.h"

#include <supportkit/log.h>

namespace plistgate {

TextCheck checkText(size_t length, const char* what) {
  if (length > kMaxTextBytes) {
    Log("zephlin", 1, "%s refused: a text of %zu bytes, more than the %zu allowed", what ? what : "text", length,
        kMaxTextBytes);
    return TextCheck::TooLong;
  }
  return TextCheck::Accepted;
}

}  // namespace plistgate
