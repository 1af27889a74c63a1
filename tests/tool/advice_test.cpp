// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's advice pasted into a shell, for paths that carry a payload
// (quotes, $(), backticks, semicolons, line breaks), and its text as a
// terminal shows it: nothing in a name may move the cursor, reorder or hide
// text, or pass for an escape it is not.
#include "advice.h"
#include "paste_shell.h"
#include "shell_command.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

using namespace ztool;
using namespace tooltest;

namespace {

// Crosses a table of paths with a table of advice, pastes each resulting command into a shell and
// compares the words its programs were called with. Further tests pin down the parts the advice is
// built from: shellWord for quoting, and terminalText and terminalBytes for escaping what is
// printed. The two rules differ on purpose: a command must stay exactly as it is typed, while the
// text around it is escaped for display. Where a path cannot be both shown faithfully and typed,
// no command may be offered.
struct PathCase {
  const char* what;
  QString path;
  bool pasteable;
};

// The payloads create PWNED in the home folder, which the shell test looks for afterwards. Paths
// marked false hold characters that a terminal would act on, hide or replace. In the last one
// fromUtf8 turns the byte 0xff into U+FFFD, so the original name is already lost.
const QList<PathCase>& hostilePaths() {
  static const QList<PathCase> cases = {
      {"quotes closed around a command", "/media/IPOD';touch $HOME/PWNED;'", true},
      {"command substitution", "/media/$(touch $HOME/PWNED)", true},
      {"backticks", "/media/`touch $HOME/PWNED`", true},
      {"semicolon", "/media/a;touch $HOME/PWNED", true},
      {"quotes of both kinds and a backslash", "/media/it's \"my\" \\iPod\\", true},
      {"every other character sh treats specially", "/media/a|b&c>d<e*?[x] ~#{}!=%,", true},
      {"text beyond ASCII", QString::fromUtf8("/media/Café iPod ☃"), true},
      {"a line break", "/media/IPOD\ntouch $HOME/PWNED", false},
      {"a carriage return", "/media/IPOD\rtouch $HOME/PWNED", false},
      {"a terminal escape", "/media/IPOD\x1b]0;title\x07", false},
      {"a right-to-left override", QString::fromUtf8("/media/\u202eDOPI"), false},
      {"a zero-width space", QString::fromUtf8("/media/i\u200bPod"), false},
      {"a byte that was not UTF-8", QString::fromUtf8("/media/\xff" "IPOD"), false},
  };
  return cases;
}

// Every piece of advice that carries a command, for a path the volume or
// device gave, with the words its command must run.
struct AdviceCase {
  const char* what;
  Advice (*make)(const QString& path);
  // May ignore the path: the systemctl and udevadm commands are the same for every volume, so they
  // are expected even when the path itself cannot be pasted.
  QStringList (*words)(const QString& path);
};

const AdviceCase kAdvice[] = {
    {"remount read-write", [](const QString& p) { return readOnlyAdvice(p); },
     [](const QString& p) { return QStringList{"mount", "-o", "remount,rw", p}; }},
    {"start usbmuxd", [](const QString& p) { return usbmuxdAbsentAdvice(p, "No such file or directory"); },
     [](const QString&) { return QStringList{"systemctl", "start", "usbmuxd"}; }},
    {"restart usbmuxd", [](const QString& p) { return usbmuxdUnresponsiveAdvice(p, 1000); },
     [](const QString&) { return QStringList{"systemctl", "restart", "usbmuxd"}; }},
    {"mount with udisks", [](const QString& p) { return mountAdvice("/dev/sdb", p); },
     [](const QString& p) { return QStringList{"udisksctl", "mount", "-b", p}; }},
    {"reload the udev rules", [](const QString& p) { return scsiAccessAdvice(p); },
     [](const QString&) { return QStringList{"udevadm", "control", "--reload"}; }},
};

const QStringList kStubs = {"sudo", "mount", "systemctl", "udevadm", "udisksctl"};

TEST(ToolAdvice, EveryCommandPastedIntoAShellRunsExactlyItsWords) {
  for (const AdviceCase& advice : kAdvice) {
    for (const PathCase& path : hostilePaths()) {
      SCOPED_TRACE(std::string(advice.what) + ", " + path.what);
      const Advice made = advice.make(path.path);
      const QStringList words = advice.words(path.path);
      // Decides which rule applies. For the path with a line break, the remount advice must drop
      // its command, while the advice to start usbmuxd must keep it.
      const bool pathInCommand = words.contains(path.path);
      const QStringList commands = adviceCommands(adviceLines(made));
      if (pathInCommand && !path.pasteable) {
        EXPECT_TRUE(commands.isEmpty()) << commands.join('\n').toStdString();
        // The folder is still named, escaped.
        EXPECT_TRUE(adviceLines(made).contains(terminalText(path.path))) << adviceLines(made).toStdString();
        continue;
      }
      // commands[0] is read from here on, so a missing command has to end the test.
      ASSERT_EQ(commands.size(), 1) << adviceLines(made).toStdString();
      const Pasted pasted = pasteIntoShell(commands[0], kStubs);
      EXPECT_TRUE(pasted.syntaxOk) << commands[0].toStdString();
      EXPECT_EQ(pasted.exitCode, 0) << commands[0].toStdString();
      // Commands that need root go through sudo, which then runs them.
      const QList<QStringList> calls = commands[0].startsWith("sudo ") ? QList<QStringList>{QStringList{"sudo"} + words, words}
                                                                      : QList<QStringList>{words};
      // Calls are compared as lists of words, so a path that was split at a space, expanded or
      // joined to its neighbour shows up as a difference even when the shell reports success.
      EXPECT_EQ(pasted.calls, calls) << commands[0].toStdString();
      EXPECT_FALSE(pasted.homeTouched) << "a payload ran: " << commands[0].toStdString();
    }
  }
}

TEST(ToolAdvice, ACommandIsPrintedAsItIsTypedAndTheTextAroundItEscaped) {
  // The path holds one backslash; the literal doubles it for C++. The message must show two, and
  // the command line just the one.
  const Advice advice = readOnlyAdvice("/media/it's \\here");
  const QStringList lines = adviceLines(advice).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("zephlin: the volume /media/it's \\\\here is mounted read-only"))
      << lines[0].toStdString();
  // A single quote cannot stand inside single quotes, so the word is closed, given an escaped
  // quote and opened again. The backslash needs no treatment there.
  EXPECT_EQ(lines[1], "    sudo mount -o remount,rw '/media/it'\\''s \\here'");
}

TEST(ToolAdvice, WordsNeedingNoQuotesStayBareAndOthersAreQuoted) {
  EXPECT_EQ(shellWord("remount,rw"), "remount,rw");
  EXPECT_EQ(shellWord("/dev/sdb2"), "/dev/sdb2");
  // Without quotes an empty word would vanish from the command and shift the words after it.
  EXPECT_EQ(shellWord(""), "''");
  EXPECT_EQ(shellWord("a=b"), "'a=b'") << "would be an assignment as a first word";
  EXPECT_EQ(shellWord("~user"), "'~user'");
  // Each of the two quotes becomes '\'' and the whole is wrapped in one more pair, which leaves an
  // empty quoted piece at either end.
  EXPECT_EQ(shellWord("''"), "''\\'''\\'''");
}

struct EscapeCase {
  const char* what;
  QString text;
  QString shown;
};

TEST(ToolTerminalText, WhatATerminalWouldNotShowAsItselfIsEscaped) {
  const EscapeCase cases[] = {
      {"plain text", QString::fromUtf8("Café iPod ☃ 日本"), QString::fromUtf8("Café iPod ☃ 日本")},
      {"a backslash", "a\\x41b", "a\\\\x41b"},
      {"C0 controls and DEL", "a\x1b[31m\n\t\x7f", "a\\x1b[31m\\x0a\\x09\\x7f"},
      {"a C1 control", QString::fromUtf8("a\u0085b\u009b"), "a\\x85b\\x9b"},
      {"bidirectional overrides and embeddings", QString::fromUtf8("\u202aa\u202bb\u202cc\u202dd\u202e"),
       "\\u202aa\\u202bb\\u202cc\\u202dd\\u202e"},
      {"bidirectional isolates", QString::fromUtf8("\u2066\u2067\u2068\u2069"), "\\u2066\\u2067\\u2068\\u2069"},
      {"zero-width characters and direction marks", QString::fromUtf8("\u200b\u200c\u200d\u200e\u200f"),
       "\\u200b\\u200c\\u200d\\u200e\\u200f"},
      {"line and paragraph separators", QString::fromUtf8("a\u2028b\u2029c"), "a\\u2028b\\u2029c"},
      // fromUtf8 would drop a leading byte order mark.
      {"the byte order mark", QString(QChar(0xfeff)) + "iPod", "\\ufeffiPod"},
      {"other format characters", QString::fromUtf8("soft\u00adhyphen\u2060\u061c"), "soft\\xadhyphen\\u2060\\u061c"},
      {"a format character beyond the BMP", QString::fromUtf8("tag\U000E0041"), "tag\\U000e0041"},
      {"the replacement character", QString::fromUtf8("\xef\xbf\xbd"), "\\ufffd"},
      {"a visible character beyond the BMP", QString::fromUtf8("\U0001F3B5"), QString::fromUtf8("\U0001F3B5")},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(terminalText(c.text), c.shown) << c.what;
    // The backslash is shown as itself, though doubled.
    if (!c.text.contains('\\')) {
      // Holds the two functions together: printsAsItself is true exactly when terminalText leaves
      // the text unchanged.
      EXPECT_EQ(printsAsItself(c.text), c.text == c.shown) << c.what;
    }
  }
  // Half a surrogate pair on its own.
  const QString lone(QChar(0xd800));
  // Half a pair is no character and has no valid UTF-8 form, yet it can occur in a QString. Just
  // the start of its escape is checked.
  EXPECT_TRUE(terminalText(lone).startsWith("\\u")) << terminalText(lone).toStdString();
}

TEST(ToolTerminalText, BytesThatAreNotUtf8AreShownByteByByte) {
  struct Case {
    const char* what;
    QByteArray bytes;
    bool utf8;
    QString shown;
  };
  // One invalid sequence switches the whole text to bytes: those above 0x7f are written as \x
  // escapes, while plain ASCII stays readable. The cut sequence is the first two of the three
  // bytes of a snowman. The literal with the overlong slash is split because b is a hex digit and
  // would be read as part of the escape before it.
  const Case cases[] = {
      {"valid UTF-8", "/media/Caf\xc3\xa9", true, QString::fromUtf8("/media/Café")},
      {"bytes of Latin-1", "/media/Caf\xe9 \xff", false, "/media/Caf\\xe9 \\xff"},
      {"an overlong slash", "/media/a\xc0\xaf" "b", false, "/media/a\\xc0\\xafb"},
      {"an encoded surrogate", "/x\xed\xa0\x80", false, "/x\\xed\\xa0\\x80"},
      {"a sequence cut short", "/x\xe2\x98", false, "/x\\xe2\\x98"},
      {"a backslash and a control among them", "/x\\\x1b\xfe", false, "/x\\\\\\x1b\\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isUtf8(c.bytes), c.utf8) << c.what;
    EXPECT_EQ(terminalBytes(c.bytes), c.shown) << c.what;
  }
}

}  // namespace
