// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Pastes the commands of the tool's advice into a POSIX shell the way a
// user would, with the commands they call (sudo, mount, ...) replaced by
// stubs that record their words, so a test sees exactly what would have
// run.
#include <QString>
#include <QStringList>

namespace tooltest {

// The command lines of printed advice: the lines of standard error set
// apart by four spaces.
QStringList adviceCommands(const QString& err);

struct Pasted {
  bool syntaxOk = false;   // `sh -n` accepted the line
  int exitCode = -1;       // of `sh -c` running it
  // The words each stubbed command received, one list per call, the
  // command's name first.
  QList<QStringList> calls;
  // Whether anything besides the stubbed commands wrote into HOME (the
  // hostile paths' payloads create HOME/PWNED).
  bool homeTouched = false;
};

// Runs `command` with sh, PATH leading to stubs of `stubbed` (each records
// its words; sudo then runs the rest of its words), HOME set to an empty
// folder of its own. The real commands stay on PATH after the stubs, so a
// payload that escaped its quotes would run.
Pasted pasteIntoShell(const QString& command, const QStringList& stubbed);

}  // namespace tooltest
