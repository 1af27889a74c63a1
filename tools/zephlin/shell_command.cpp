// SPDX-License-Identifier: LGPL-2.1-or-later
#include "shell_command.h"

#include "terminal_text.h"

namespace ztool {

namespace {

// Turns a list of words into one line for pasting. Each word must first print as itself, then goes
// in bare or single-quoted, and one word that fails makes the whole command empty.
bool isPlain(QChar c) {
  const ushort u = c.unicode();
  if (u >= 128) return false;
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         QStringLiteral("-_./,:+@%").contains(c);
}

}  // namespace

QString shellWord(const QString& word) {
  // An empty word is quoted to '', since bare it would vanish from the line and shift the words
  // after it.
  bool plain = !word.isEmpty();
  for (const QChar c : word) plain = plain && isPlain(c);
  if (plain) return word;
  QString quoted = "'";
  for (const QChar c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool pasteable(const QString& word) { return printsAsItself(word); }

QString shellCommand(const QStringList& words) {
  QStringList out;
  for (const QString& word : words) {
    if (!pasteable(word)) return QString();
    out << shellWord(word);
  }
  return out.join(' ');
}

}  // namespace ztool
