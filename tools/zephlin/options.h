// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The command line of the zephlin tool. Options may stand before or after
// the command (`zephlin --json lookup --model MB147` and
// `zephlin lookup --model MB147 --json` are the same).
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ztool {

enum class Command { None, Help, Version, Watch, List, Info, Lookup };

struct Options {
  Command command = Command::None;
  // For Command::Help: the command whose help is asked for (None: the tool's).
  Command helpFor = Command::None;
  bool json = false;
  bool demo = false;
  bool quiet = false;       // -q: no notes or advice, only results and errors
  int verbosity = 0;        // -v per step: library log lines up to that level on stderr
  double waitSeconds = -1;  // --wait; negative when not given
  // watch, list: which kinds of device to detect (both when neither
  // --disk nor --mobile is given).
  bool disk = true;
  bool mobile = true;
  QString volume;           // info --volume
  QByteArray volumeBytes;   // the same, byte for byte as given (it may not be UTF-8)
  QString udid;             // info --udid
  // lookup: exactly one of these is set.
  QString lookupKind;       // "model", "serial" or "product-type"
  QString lookupText;
};

// Parses argv. On a usage error gives false, a message saying what is wrong,
// and in `options.command` the command it concerns, if one was named.
bool parseOptions(int argc, char** argv, Options& options, QString& error);

// The tool's whole usage text, ending in a newline.
QString usageText();
// The help of one command (usageText() for Command::None), ending in a newline.
QString helpText(Command command);
// What follows a usage error: the command's synopsis and where to read
// more, two lines ending in a newline.
QString shortUsage(Command command);

// The options `command` takes besides the common ones, in the order its
// help lists them (none for a command of no options).
QStringList optionsOf(Command command);
// The options every command takes.
QStringList commonOptions();
// Whether `option` is given a value (`--wait 3`, `--wait=3`).
bool takesValue(const QString& option);

}  // namespace ztool
