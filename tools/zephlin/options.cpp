// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

// The longest --wait accepted: an hour is plenty for any arrival.
constexpr double kMaxWaitSeconds = 3600;

Command commandNamed(const QString& name) {
  if (name == "watch") return Command::Watch;
  if (name == "list") return Command::List;
  if (name == "info") return Command::Info;
  if (name == "lookup") return Command::Lookup;
  if (name == "help" || name == "--help" || name == "-h") return Command::Help;
  if (name == "version" || name == "--version") return Command::Version;
  return Command::None;
}

// Which options each command takes.
bool accepts(Command command, const QString& option) {
  if (option == "--verbose" || option == "-v" || option == "--help" || option == "-h") return true;
  switch (command) {
    case Command::Watch:
      return option == "--json" || option == "--demo";
    case Command::List:
      return option == "--json" || option == "--demo" || option == "--wait";
    case Command::Info:
      return option == "--json" || option == "--demo" || option == "--wait" || option == "--volume" ||
             option == "--udid";
    case Command::Lookup:
      return option == "--json" || option == "--model" || option == "--serial" || option == "--product-type";
    default:
      return false;
  }
}

bool takesValue(const QString& option) {
  return option == "--wait" || option == "--volume" || option == "--udid" || option == "--model" ||
         option == "--serial" || option == "--product-type";
}

const char* commandName(Command command) {
  switch (command) {
    case Command::Watch: return "watch";
    case Command::List: return "list";
    case Command::Info: return "info";
    case Command::Lookup: return "lookup";
    default: return "";
  }
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, QString& error) {
  options = Options();
  if (argc < 2) {
    error = "no command given";
    return false;
  }
  const QString name = QString::fromLocal8Bit(argv[1]);
  options.command = commandNamed(name);
  if (options.command == Command::None) {
    error = QString("unknown command '%1'").arg(name);
    return false;
  }
  if (options.command == Command::Help || options.command == Command::Version) return true;

  const QString cmd = commandName(options.command);
  QStringList lookups;
  for (int i = 2; i < argc; ++i) {
    QString option = QString::fromLocal8Bit(argv[i]);
    QString value;
    bool inlineValue = false;
    if (option.startsWith("--") && option.contains('=')) {
      const int eq = option.indexOf('=');
      value = option.mid(eq + 1);
      option = option.left(eq);
      inlineValue = true;
    }
    if (option == "-vv") {
      options.verbosity = 2;
      continue;
    }
    if (!accepts(options.command, option)) {
      error = option.startsWith('-') ? QString("unknown option '%1' for '%2'").arg(option, cmd)
                                     : QString("unexpected argument '%1' for '%2'").arg(option, cmd);
      return false;
    }
    if (takesValue(option)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          error = QString("option '%1' needs a value").arg(option);
          return false;
        }
        value = QString::fromLocal8Bit(argv[++i]);
      }
    } else if (inlineValue) {
      error = QString("option '%1' takes no value").arg(option);
      return false;
    }

    if (option == "--help" || option == "-h") {
      options.command = Command::Help;
      return true;
    } else if (option == "--verbose" || option == "-v") {
      options.verbosity = std::min(options.verbosity + 1, 2);
    } else if (option == "--json") {
      options.json = true;
    } else if (option == "--demo") {
      options.demo = true;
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
    } else {
      // One of the three lookups.
      lookups << option;
      options.lookupKind = option.mid(2);
      options.lookupText = value;
    }
  }

  if (options.command == Command::Info) {
    if (!options.volume.isEmpty() && !options.udid.isEmpty()) {
      error = "give either --volume or --udid, not both";
      return false;
    }
    if (options.volume.isEmpty() && options.udid.isEmpty() && !options.demo) {
      error = "info needs --volume PATH or --udid ID (or --demo)";
      return false;
    }
  }
  if (options.command == Command::Lookup && lookups.size() != 1) {
    error = lookups.isEmpty() ? "lookup needs one of --model, --serial or --product-type"
                              : "lookup takes only one of --model, --serial or --product-type";
    return false;
  }
  return true;
}

QString usageText() {
  return QStringLiteral(
      "usage: zephlin <command> [options]\n"
      "\n"
      "commands:\n"
      "  watch [--json] [--demo]                 print device events as they happen (Ctrl-C stops)\n"
      "  list [--json] [--wait SECONDS] [--demo] the devices present now, one line each\n"
      "  info (--volume PATH | --udid ID) [--json] [--wait SECONDS] [--demo]\n"
      "                                          everything the library can say about one device\n"
      "  lookup (--model TEXT | --serial TEXT | --product-type TEXT) [--json]\n"
      "                                          identify a generation offline from the tables\n"
      "  help, version\n"
      "\n"
      "options:\n"
      "  --json      one compact JSON object per line instead of text\n"
      "  --demo      a scripted scene of simulated devices instead of the real ones\n"
      "  --wait S    how long to wait for mobile devices to arrive\n"
      "  -v, -vv     also show the library's log lines on standard error\n"
      "\n"
      "exit status: 0 success, 1 failure, 2 usage error\n");
}

}  // namespace ztool
