// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Commands that the tool's advice gives to paste into a shell. Pasted into
// a POSIX shell (sh, bash, dash, zsh), such a command runs with exactly the
// words it was built from, whatever a path among them holds: quotes, $(),
// backticks, semicolons.
#include <QString>
#include <QStringList>

namespace ztool {

// One word as a POSIX shell reads it back: unchanged when it consists of
// letters, digits and -_./,:+@% only, otherwise in single quotes, each
// single quote inside written as '\''.
QString shellWord(const QString& word);

// Whether `word` can stand in a command that is shown to be pasted: every
// character of it is shown as itself on a terminal (no line breaks, no
// control or invisible characters, nothing that undecodable bytes became),
// so the command on the screen is the command that runs.
bool pasteable(const QString& word);

// The words as one command line of shellWord's; empty when a word is not
// pasteable, and the advice then says in words what to do.
QString shellCommand(const QStringList& words);

}  // namespace ztool
