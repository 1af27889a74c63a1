// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one limit on text values from outside the process: a lockdown value,
// an application's attributes, a string of a volume's SysInfoExtended and
// a line of its SysInfo are all read whole up to it, and refused over it.
// Real texts (names, serial and model numbers, versions, paths) stay far
// below it; a text beyond it is no description but an attack on the
// memory and the terminal of whoever prints it.
//
// Thread-safe; keeps no state.

#include <cstddef>

namespace plistgate {

// The longest text value taken, in bytes of UTF-8.
constexpr size_t kMaxTextBytes = 16384;

enum class TextCheck {
  Accepted,
  TooLong,  // more than kMaxTextBytes bytes
};

// Checks one text of `length` bytes. A refusal logs one line (tag
// "zephlin", level 1) naming `what` and why; nothing is logged for an
// accepted text.
TextCheck checkText(size_t length, const char* what);

// A NUL byte inside a text of a property list from outside: libplist reads
// the text up to it (an ASCII text of a binary list is cut there as it is
// parsed), and so does every reader of the library. parse() says so in one
// line per list (tag "zephlin", level 1), with the number of such texts,
// so that no text is cut short without a word.

}  // namespace plistgate
