// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ztool {

namespace {

// The longest --wait accepted: an hour is plenty for any arrival.
constexpr double kMaxWaitSeconds = 3600;

// One option of a command: its name, the placeholder its help gives its
// value (null for an option without one) and what it does, one line or
// several separated by '\n'.
struct OptionInfo {
  const char* name;
  // Also steers the parser: non-null makes the option consume a value, so a change here alters
  // parsing as well as help.
  const char* value;
  const char* help;
};

// The one table of the commands and their options: parsing (which command
// takes which option, which option takes a value), each command's help and
// the completion script follow it (tests/tool/options_table_test.cpp holds
// the completion script and the manual page to it).
struct CommandInfo {
  Command command;
  const char* name;
  const char* synopsis;  // after "zephlin NAME "
  const char* summary;
  std::vector<OptionInfo> options;  // besides the common ones, in the order the help lists them
};

// Searches run from the top and stop at the first match. The first parsing pass asks anyOption
// whether an option takes a value before the command is settled, so an option shared by several
// commands, such as --wait, must take a value in all of them or in none.
const CommandInfo kCommands[] = {
    {Command::Watch,
     "watch",
     "[--disk] [--mobile] [--json] [--demo]",
     "Prints every device event as it happens, until Ctrl-C (with --demo, until the scene has played).",
     {{"--disk", nullptr, "watch disk-mode iPods (mounted volumes)"},
      {"--mobile", nullptr,
       "watch iPhones, iPads, iPod touches and recovery/DFU devices\n(without --disk or --mobile: both)"},
      {"--json", nullptr, "JSON Lines: one JSON object per line, one per event"},
      {"--demo", nullptr, "a scripted scene of simulated devices instead of the real ones"}}},
    {Command::List,
     "list",
     "[--disk] [--mobile] [--json] [--wait SECONDS] [--demo]",
     "Prints the devices present now, one line each.",
     {{"--disk", nullptr, "list disk-mode iPods (mounted volumes)"},
      {"--mobile", nullptr,
       "list iPhones, iPads, iPod touches and recovery/DFU devices\n(without --disk or --mobile: both)"},
      {"--wait", "S",
       "wait S seconds for devices to arrive (default: until the\narrivals under way have ended, at most 3 "
       "seconds)"},
      {"--json", nullptr, "JSON Lines: one JSON object per line, one per device"},
      {"--demo", nullptr, "a scripted scene of simulated devices instead of the real ones"}}},
    {Command::Info,
     "info",
     "(--volume PATH | --udid ID) [--json] [--wait SECONDS] [--demo]",
     "Prints everything the library can say about one device.",
     {{"--volume", "P", "the disk-mode iPod mounted at folder P"},
      {"--udid", "ID",
       "the mobile device with identifier ID (or a recovery/DFU device\nby its ECID, 0x...)"},
      {"--wait", "S", "how long the device may take to arrive (default 10 seconds)"},
      {"--json", nullptr, "JSON Lines: one JSON object on one line"},
      {"--demo", nullptr, "describe a device of the scripted demo scene"}}},
    {Command::Lookup,
     "lookup",
     "(--model TEXT | --serial TEXT | --product-type TEXT) [--json]",
     "Identifies a generation offline from the library's tables.",
     {{"--model", "T", "a model number (MB147, A1238, ...)"},
      {"--serial", "T", "a serial number (its last three characters count)"},
      {"--product-type", "T", "a product type (iPhone7,2, iPod5,1, ...)"},
      {"--json", nullptr, "JSON Lines: one JSON object on one line"}}},
};

// The options every command takes, and what the help says of them.
const char* const kCommonOptionNames[] = {"-q", "--quiet", "-v", "-vv", "--verbose", "-h", "--help", "--version"};
// Written by hand, not built from kCommonOptionNames: a new common option needs its name there,
// its text here and its handling in the parser.
const char* const kCommonOptions =
    "  -q, --quiet     no notes or advice on standard error, only results and errors\n"
    "  -v, -vv         also show the library's log lines on standard error\n"
    "  -h, --help      this help\n";

// Null for None, Help and Version, which have no row. Callers rely on that to fall back to general
// text or to refuse the word.
const CommandInfo* infoOf(Command command) {
  for (const CommandInfo& c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

const OptionInfo* optionOf(const CommandInfo& command, const QString& option) {
  for (const OptionInfo& o : command.options)
    if (option == o.name) return &o;
  return nullptr;
}

// help and version are matched apart from the table because they have no row in it. An empty or
// unknown word gives None.
Command commandNamed(const QString& name) {
  for (const CommandInfo& c : kCommands)
    if (name == c.name) return c.command;
  if (name == "help") return Command::Help;
  if (name == "version") return Command::Version;
  return Command::None;
}

// Names are compared whole, so short options cannot be bundled: -vv works because it is an entry
// of its own, while -qv is unknown.
bool isCommon(const QString& option) {
  for (const char* name : kCommonOptionNames)
    if (option == name) return true;
  return false;
}

// The stricter of two checks. known() lets through an option of any command, because the command
// word may come later; this one ties it to the command chosen. `list --udid X` passes the first
// and is refused here.
bool accepts(Command command, const QString& option) {
  if (isCommon(option)) return true;
  const CommandInfo* c = infoOf(command);
  return c && optionOf(*c, option);
}

// The option as some command lists it; null for none (a common option or an
// unknown one).
const OptionInfo* anyOption(const QString& option) {
  for (const CommandInfo& c : kCommands)
    if (const OptionInfo* o = optionOf(c, option)) return o;
  return nullptr;
}

bool known(const QString& option) { return isCommon(option) || anyOption(option); }

// The options part of a command's help: each option with its placeholder,
// and its help in a column past the longest of them.
QString optionsHelp(const CommandInfo& command) {
  const auto label = [](const OptionInfo& o) { return o.value ? QString("%1 %2").arg(o.name, o.value) : QString(o.name); };
  int column = 12;
  // Two spaces separate the longest label from its text. For lookup, `--product-type T` has 16
  // characters, so the column becomes 18; the labels of the other commands are short enough to
  // stay at the minimum of 12.
  for (const OptionInfo& o : command.options) column = std::max(column, static_cast<int>(label(o).size()) + 2);
  // Continuation lines have no label, so their indent also covers the two-space margin that
  // labelled lines start with.
  const QString indent(2 + column, ' ');
  QString text;
  for (const OptionInfo& o : command.options) {
    const QStringList lines = QString(o.help).split('\n');
    text += "  " + label(o).leftJustified(column) + lines.first() + "\n";
    for (int i = 1; i < lines.size(); ++i) text += indent + lines[i] + "\n";
  }
  return text;
}

}  // namespace

// Common options have no row in the table, so they give false here, just as unknown ones do.
bool takesValue(const QString& option) {
  const OptionInfo* o = anyOption(option);
  return o && o->value;
}

QStringList optionsOf(Command command) {
  QStringList names;
  if (const CommandInfo* c = infoOf(command))
    for (const OptionInfo& o : c->options) names << o.name;
  return names;
}

QStringList commonOptions() {
  QStringList names;
  for (const char* name : kCommonOptionNames) names << name;
  return names;
}

namespace {

struct Given {
  QString option;
  QString value;
  // Kept beside the decoded text because decoding can lose bytes that are not valid in the
  // locale's encoding, and a file path must keep its exact bytes.
  QByteArray bytes;  // the value as given
};

// Applies one option that the command accepts; false with `error` set for
// a bad value.
bool apply(const Given& g, Options& options, QStringList& lookups, bool& disk, bool& mobile, QString& error) {
  // Each option that the table or the common names gain needs a branch below. Without one it would
  // reach the final return and be accepted with no effect.
  const QString& option = g.option;
  const QString& value = g.value;
  if (option == "-vv") {
    options.verbosity = 2;
  } else if (option == "--verbose" || option == "-v") {
    // Counts up to the level -vv sets at once, so a -v after -vv changes nothing.
    options.verbosity = std::min(options.verbosity + 1, 2);
  } else if (option == "--quiet" || option == "-q") {
    options.quiet = true;
  } else if (option == "--json") {
    options.json = true;
  } else if (option == "--demo") {
    options.demo = true;
  } else if (option == "--disk") {
    disk = true;
  } else if (option == "--mobile") {
    mobile = true;
  } else if (option == "--wait") {
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxWaitSeconds) {
      error = QString("--wait needs a number of seconds from 0 to %1, not '%2'").arg(kMaxWaitSeconds).arg(value);
      return false;
    }
    options.waitSeconds = seconds;
  } else if (option == "--volume") {
    // Reached by `--volume=` or an empty quoted word. An empty path has to be refused here because
    // the later checks take an empty volume to mean that the option was not given.
    if (value.isEmpty()) {
      error = "--volume needs a path";
      return false;
    }
    options.volume = value;
    options.volumeBytes = g.bytes;
  } else if (option == "--udid") {
    // Blanks around an identifier are dropped, so one made only of blanks counts as missing.
    if (value.trimmed().isEmpty()) {
      error = "--udid needs a device identifier";
      return false;
    }
    options.udid = value.trimmed();
  } else if (option == "--model" || option == "--serial" || option == "--product-type") {
    // Every occurrence is recorded, even a repeat of the same option, so that the caller can
    // insist on exactly one. The kind is the name without its dashes: --product-type gives
    // "product-type".
    lookups << option;
    options.lookupKind = option.mid(2);
    options.lookupText = value;
  }
  return true;
}

}  // namespace

// Works in two passes, so `--json list` and `list --json` mean the same: the first sorts the
// words, the second applies the options once the command is known. For a repeated option that
// carries a value, the last one wins. Even on failure options.command holds the command as far as
// it is known, because main picks the short usage text by it.
bool parseOptions(int argc, char** argv, Options& options, QString& error) {
  options = Options();
  // First pass: split the words into the command, its options and strays,
  // wherever they stand.
  QString commandWord;
  QStringList strays;
  std::vector<Given> given;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    QString word = QString::fromLocal8Bit(argv[i]);
    // A lone dash counts as a plain word. A bare `--` does not end the options: it is looked up
    // like any other option and refused.
    if (!word.startsWith('-') || word == "-") {
      if (commandWord.isEmpty())
        commandWord = word;
      else
        strays << word;
      continue;
    }
    Given g;
    bool inlineValue = false;
    // Only long options are split, and at the first '=', so `--volume=/a=b` gives the path "/a=b".
    if (word.startsWith("--") && word.contains('=')) {
      const int eq = word.indexOf('=');
      g.value = word.mid(eq + 1);
      // Cut from the raw argument rather than encoded again from the decoded text, which might not
      // give the same bytes back.
      g.bytes = QByteArray(argv[i]).mid(QByteArray(argv[i]).indexOf('=') + 1);
      word = word.left(eq);
      inlineValue = true;
    }
    g.option = word;
    if (!known(word)) {
      // Only a command word already passed can be named: `list --bogus` blames the option for
      // 'list', `--bogus list` reports it without a command.
      options.command = commandNamed(commandWord);
      error = options.command == Command::None || options.command == Command::Help ||
                      options.command == Command::Version
                  ? QString("unknown option '%1'").arg(word)
                  : QString("unknown option '%1' for '%2'").arg(word, commandWord);
      return false;
    }
    if (takesValue(word)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          options.command = commandNamed(commandWord);
          error = QString("option '%1' needs a value").arg(word);
          return false;
        }
        // The next word is taken whatever it looks like, so `--wait -5` reaches the range check
        // with "-5", and `--udid --json` makes "--json" the identifier.
        g.bytes = argv[++i];
        g.value = QString::fromLocal8Bit(g.bytes);
      }
    } else if (inlineValue) {
      options.command = commandNamed(commandWord);
      error = QString("option '%1' takes no value").arg(word);
      return false;
    }
    // Only noted for now, since the command may still follow. The scan goes on, so an unknown
    // option is reported even next to --help.
    if (word == "--help" || word == "-h") help = true;
    if (word == "--version") version = true;
    given.push_back(g);
  }

  // With no command, --help wins over --version, and other options alone, such as `zephlin -q`,
  // are an error.
  if (commandWord.isEmpty()) {
    if (help) {
      options.command = Command::Help;
      return true;
    }
    if (version) {
      options.command = Command::Version;
      return true;
    }
    error = "no command given";
    return false;
  }
  options.command = commandNamed(commandWord);
  if (options.command == Command::None) {
    error = QString("unknown command '%1'").arg(commandWord);
    return false;
  }
  if (options.command == Command::Version) {
    if (!strays.isEmpty()) {
      error = QString("unexpected argument '%1' for 'version'").arg(strays.first());
      return false;
    }
    return true;
  }
  if (options.command == Command::Help) {
    // `zephlin help [COMMAND]`
    const Command about = strays.isEmpty() ? Command::None : commandNamed(strays.first());
    // Help and Version have no row, so `help version` is refused like an unknown name. Without a
    // word, None is kept and helpText then gives the general usage.
    if (strays.size() > 1 || (!strays.isEmpty() && !infoOf(about))) {
      error = QString("no help for '%1'").arg(strays.last());
      return false;
    }
    options.helpFor = about;
    return true;
  }
  // Stands before the checks on strays and required options, so `info --help` works without
  // --volume or --udid.
  if (help) {
    options.helpFor = options.command;
    options.command = Command::Help;
    return true;
  }
  const Command command = options.command;
  if (!strays.isEmpty()) {
    error = QString("unexpected argument '%1' for '%2'").arg(strays.first(), commandWord);
    return false;
  }

  QStringList lookups;
  bool disk = false;
  bool mobile = false;
  for (const Given& g : given) {
    if (g.option == "--version") continue;
    if (!accepts(command, g.option)) {
      error = QString("unknown option '%1' for '%2'").arg(g.option, commandWord);
      return false;
    }
    if (!apply(g, options, lookups, disk, mobile, error)) return false;
  }
  options.command = command;
  // Naming one kind switches the other off: --disk alone gives disk true and mobile false. With
  // neither given, the defaults of Options stay as they are.
  if (disk || mobile) {
    options.disk = disk;
    options.mobile = mobile;
  }

  if (command == Command::Info) {
    // Runs after all options are applied, so their order does not matter. Both together are
    // refused even with --demo, while --demo alone may leave both empty.
    if (!options.volume.isEmpty() && !options.udid.isEmpty()) {
      error = "give either --volume or --udid, not both";
      return false;
    }
    if (options.volume.isEmpty() && options.udid.isEmpty() && !options.demo) {
      error = "info needs --volume PATH or --udid ID (or --demo)";
      return false;
    }
  }
  // Anything but one is an error: `lookup --model A --model B` records two and is refused, though
  // the option is the same.
  if (command == Command::Lookup && lookups.size() != 1) {
    error = lookups.isEmpty() ? "lookup needs one of --model, --serial or --product-type"
                              : "lookup takes only one of --model, --serial or --product-type";
    return false;
  }
  return true;
}

QString usageText() {
  QString text = "usage: zephlin [options] <command> [options]\n\ncommands:\n";
  for (const CommandInfo& c : kCommands) {
    text += QString("  zephlin %1 %2\n").arg(c.name, c.synopsis);
    text += QString("      %1\n").arg(c.summary);
  }
  text += "  zephlin help [COMMAND], zephlin version\n\ncommon options (before or after the command):\n";
  text += kCommonOptions;
  text += "\nexit status: 0 success, 1 failure, 2 usage error\n"
          "'zephlin COMMAND --help' and the manual page zephlin(1) say more.\n";
  return text;
}

// A command without a row gets the general usage text, which serves a plain `zephlin help`.
QString helpText(Command command) {
  const CommandInfo* c = infoOf(command);
  if (!c) return usageText();
  // One arg call with all the texts fills the places in a single pass, so a percent sign followed
  // by a digit inside a help text would not be taken for a placeholder.
  return QString("usage: zephlin %1 %2\n\n%3\n\noptions:\n%4%5\nexit status: 0 success, 1 failure, 2 usage error\n")
      .arg(c->name, c->synopsis, c->summary, optionsHelp(*c), kCommonOptions);
}

QString shortUsage(Command command) {
  const CommandInfo* c = infoOf(command);
  if (!c) return "usage: zephlin [options] <command> [options]\nTry 'zephlin --help' for more information.\n";
  // %1 stands twice in the pattern, and both places receive the command's name.
  return QString("usage: zephlin %1 %2\nTry 'zephlin %1 --help' for more information.\n").arg(c->name, c->synopsis);
}

}  // namespace ztool
