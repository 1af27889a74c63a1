// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

// The longest --wait accepted: an hour is plenty for any arrival.
constexpr double kMaxWaitSeconds = 3600;

struct CommandInfo {
  Command command;
  const char* name;
  const char* synopsis;  // after "zephlin NAME "
  const char* summary;
  const char* options;   // the command's own options, one per line
};

const CommandInfo kCommands[] = {
    {Command::Watch, "watch", "[--disk] [--mobile] [--json] [--demo]",
     "Prints every device event as it happens, until Ctrl-C (with --demo, until the scene has played).",
     "  --disk      watch disk-mode iPods (mounted volumes)\n"
     "  --mobile    watch iPhones, iPads, iPod touches and recovery/DFU devices\n"
     "              (without --disk or --mobile: both)\n"
     "  --json      one JSON object per event\n"
     "  --demo      a scripted scene of simulated devices instead of the real ones\n"},
    {Command::List, "list", "[--disk] [--mobile] [--json] [--wait SECONDS] [--demo]",
     "Prints the devices present now, one line each.",
     "  --disk      list disk-mode iPods (mounted volumes)\n"
     "  --mobile    list iPhones, iPads, iPod touches and recovery/DFU devices\n"
     "              (without --disk or --mobile: both)\n"
     "  --wait S    wait S seconds for devices to arrive (default: until the\n"
     "              arrivals under way have ended, at most 3 seconds)\n"
     "  --json      one JSON object per device\n"
     "  --demo      a scripted scene of simulated devices instead of the real ones\n"},
    {Command::Info, "info", "(--volume PATH | --udid ID) [--json] [--wait SECONDS] [--demo]",
     "Prints everything the library can say about one device.",
     "  --volume P  the disk-mode iPod mounted at folder P\n"
     "  --udid ID   the mobile device with identifier ID (or a recovery/DFU device\n"
     "              by its ECID, 0x...)\n"
     "  --wait S    how long the device may take to arrive (default 10 seconds)\n"
     "  --json      one JSON object\n"
     "  --demo      describe a device of the scripted demo scene\n"},
    {Command::Lookup, "lookup", "(--model TEXT | --serial TEXT | --product-type TEXT) [--json]",
     "Identifies a generation offline from the library's tables.",
     "  --model T          a model number (MB147, A1238, ...)\n"
     "  --serial T         a serial number (its last three characters count)\n"
     "  --product-type T   a product type (iPhone7,2, iPod5,1, ...)\n"
     "  --json             one JSON object\n"},
};

const char* const kCommonOptions =
    "  -q, --quiet     no notes or advice on standard error, only results and errors\n"
    "  -v, -vv         also show the library's log lines on standard error\n"
    "  -h, --help      this help\n";

const CommandInfo* infoOf(Command command) {
  for (const CommandInfo& c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

Command commandNamed(const QString& name) {
  for (const CommandInfo& c : kCommands)
    if (name == c.name) return c.command;
  if (name == "help") return Command::Help;
  if (name == "version") return Command::Version;
  return Command::None;
}

bool isCommon(const QString& option) {
  return option == "--verbose" || option == "-v" || option == "-vv" || option == "--help" || option == "-h" ||
         option == "--quiet" || option == "-q" || option == "--version";
}

// Which options each command takes besides the common ones.
bool accepts(Command command, const QString& option) {
  if (isCommon(option)) return true;
  switch (command) {
    case Command::Watch:
      return option == "--json" || option == "--demo" || option == "--disk" || option == "--mobile";
    case Command::List:
      return option == "--json" || option == "--demo" || option == "--wait" || option == "--disk" ||
             option == "--mobile";
    case Command::Info:
      return option == "--json" || option == "--demo" || option == "--wait" || option == "--volume" ||
             option == "--udid";
    case Command::Lookup:
      return option == "--json" || option == "--model" || option == "--serial" || option == "--product-type";
    default:
      return false;
  }
}

bool known(const QString& option) {
  if (isCommon(option)) return true;
  for (const CommandInfo& c : kCommands)
    if (accepts(c.command, option)) return true;
  return false;
}

bool takesValue(const QString& option) {
  return option == "--wait" || option == "--volume" || option == "--udid" || option == "--model" ||
         option == "--serial" || option == "--product-type";
}

struct Given {
  QString option;
  QString value;
};

// Applies one option that the command accepts; false with `error` set for
// a bad value.
bool apply(const Given& g, Options& options, QStringList& lookups, bool& disk, bool& mobile, QString& error) {
  const QString& option = g.option;
  const QString& value = g.value;
  if (option == "-vv") {
    options.verbosity = 2;
  } else if (option == "--verbose" || option == "-v") {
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
    if (value.isEmpty()) {
      error = "--volume needs a path";
      return false;
    }
    options.volume = value;
  } else if (option == "--udid") {
    if (value.trimmed().isEmpty()) {
      error = "--udid needs a device identifier";
      return false;
    }
    options.udid = value.trimmed();
  } else if (option == "--model" || option == "--serial" || option == "--product-type") {
    lookups << option;
    options.lookupKind = option.mid(2);
    options.lookupText = value;
  }
  return true;
}

}  // namespace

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
    if (!word.startsWith('-') || word == "-") {
      if (commandWord.isEmpty())
        commandWord = word;
      else
        strays << word;
      continue;
    }
    Given g;
    bool inlineValue = false;
    if (word.startsWith("--") && word.contains('=')) {
      const int eq = word.indexOf('=');
      g.value = word.mid(eq + 1);
      word = word.left(eq);
      inlineValue = true;
    }
    g.option = word;
    if (!known(word)) {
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
        g.value = QString::fromLocal8Bit(argv[++i]);
      }
    } else if (inlineValue) {
      options.command = commandNamed(commandWord);
      error = QString("option '%1' takes no value").arg(word);
      return false;
    }
    if (word == "--help" || word == "-h") help = true;
    if (word == "--version") version = true;
    given.push_back(g);
  }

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
    if (strays.size() > 1 || (!strays.isEmpty() && !infoOf(about))) {
      error = QString("no help for '%1'").arg(strays.last());
      return false;
    }
    options.helpFor = about;
    return true;
  }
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
  if (disk || mobile) {
    options.disk = disk;
    options.mobile = mobile;
  }

  if (command == Command::Info) {
    if (!options.volume.isEmpty() && !options.udid.isEmpty()) {
      error = "give either --volume or --udid, not both";
      return false;
    }
    if (options.volume.isEmpty() && options.udid.isEmpty() && !options.demo) {
      error = "info needs --volume PATH or --udid ID (or --demo)";
      return false;
    }
  }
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

QString helpText(Command command) {
  const CommandInfo* c = infoOf(command);
  if (!c) return usageText();
  return QString("usage: zephlin %1 %2\n\n%3\n\noptions:\n%4%5\nexit status: 0 success, 1 failure, 2 usage error\n")
      .arg(c->name, c->synopsis, c->summary, c->options, kCommonOptions);
}

QString shortUsage(Command command) {
  const CommandInfo* c = infoOf(command);
  if (!c) return "usage: zephlin [options] <command> [options]\nTry 'zephlin --help' for more information.\n";
  return QString("usage: zephlin %1 %2\nTry 'zephlin %1 --help' for more information.\n").arg(c->name, c->synopsis);
}

}  // namespace ztool
