// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The command line of the zephlin tool.
#include <QString>

namespace ztool {

enum class Command { None, Help, Version, Watch, List, Info, Lookup };

struct Options {
  Command command = Command::None;
  bool json = false;
  bool demo = false;
  int verbosity = 0;        // -v per step: library log lines up to that level on stderr
  double waitSeconds = -1;  // --wait; negative when not given
  QString volume;           // info --volume
  QString udid;             // info --udid
  // lookup: exactly one of these is set.
  QString lookupKind;       // "model", "serial" or "product-type"
  QString lookupText;
};

// Parses argv. On a usage error gives false and a message saying what is
// wrong; the caller prints it with the usage text and exits with 2.
bool parseOptions(int argc, char** argv, Options& options, QString& error);

// The usage text, ending in a newline.
QString usageText();

}  // namespace ztool
