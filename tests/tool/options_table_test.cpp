// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's table of commands and options against what is written apart
// from it: the bash completion script, run as bash runs it, and the manual
// page's synopsis, so that an option added to or taken from the table is
// not left out of either.
#include "options.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

using namespace ztool;

namespace {

struct NamedCommand {
  const char* name;
  Command command;
};
const NamedCommand kCommandsWithOptions[] = {
    {"watch", Command::Watch}, {"list", Command::List}, {"info", Command::Info}, {"lookup", Command::Lookup}};

QString sourceFile(const char* relative) {
  QFile file(QStringLiteral(ZEPHLIN_SOURCE_DIR "/") + relative);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative;
  return QString::fromUtf8(file.readAll());
}

// The long options named in `text`.
QSet<QString> longOptions(const QString& text) {
  QSet<QString> names;
  static const QRegularExpression option("--[a-z][a-z-]*");
  for (auto it = option.globalMatch(text); it.hasNext();) names << it.next().captured();
  return names;
}

// A set as one sorted line, for comparisons that print well.
std::string line(const QSet<QString>& set) {
  QStringList names = set.values();
  names.sort();
  return names.join(' ').toStdString();
}

// What the completion script offers for the command line `words`, the
// last of them being completed. bash-completion's helpers are stood in
// for by the few lines the script needs of them; _filedir offers "DIR".
QSet<QString> completions(const QStringList& words) {
  const QString script =
      "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; cur=${COMP_WORDS[COMP_CWORD]};"
      " prev=${COMP_WORDS[COMP_CWORD-1]}; }\n"
      "_filedir() { COMPREPLY=(DIR); }\n"
      "source \"$1\"\n"
      "shift\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
      "_zephlin\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  QProcess bash;
  bash.start("bash", QStringList{"-c", script, "bash", ZEPHLIN_SOURCE_DIR "/tools/zephlin/completion/zephlin"} + words);
  EXPECT_TRUE(bash.waitForFinished(60000));
  EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
  QSet<QString> offered;
  for (const QString& line : QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    offered << line;
  return offered;
}

TEST(OptionsTable, TheCompletionOffersEachCommandsOptionsAndNoValueForAnOptionThatTakesOne) {
  const QStringList common = commonOptions();
  for (const NamedCommand& c : kCommandsWithOptions) {
    SCOPED_TRACE(c.name);
    const QStringList options = optionsOf(c.command);
    ASSERT_FALSE(options.isEmpty());
    const QSet<QString> all = QSet<QString>(options.begin(), options.end()) + QSet<QString>(common.begin(), common.end());
    EXPECT_EQ(line(completions({"zephlin", c.name, ""})), line(all));
    for (const QString& option : options) {
      SCOPED_TRACE(option.toStdString());
      const QSet<QString> after = completions({"zephlin", c.name, option, ""});
      if (!takesValue(option))
        EXPECT_EQ(line(after), line(all));
      else if (option == "--volume")
        EXPECT_EQ(line(after), "DIR");  // a folder
      else
        EXPECT_EQ(line(after), "");
    }
  }
}

TEST(OptionsTable, TheManualPageAndTheHelpGiveEachCommandItsOptions) {
  const QString page = sourceFile("docs/man/zephlin.1");
  const QString synopsis = page.section(".SH SYNOPSIS", 1).section(".SH ", 0, 0);
  ASSERT_FALSE(synopsis.isEmpty());
  for (const NamedCommand& c : kCommandsWithOptions) {
    SCOPED_TRACE(c.name);
    const QStringList options = optionsOf(c.command);
    const QSet<QString> expected(options.begin(), options.end());
    // From the command's name to the line break that ends its synopsis.
    QString lines = synopsis.section(QString("\n.B %1\n").arg(c.name), 1).section("\n.br\n", 0, 0);
    lines.replace("\\-", "-");
    EXPECT_EQ(line(longOptions(lines)), line(expected)) << lines.toStdString();
    const QString help = helpText(c.command);
    EXPECT_EQ(line(longOptions(help.section('\n', 0, 0))), line(expected)) << help.toStdString();
  }
}

}  // namespace
