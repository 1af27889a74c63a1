// SPDX-License-Identifier: LGPL-2.1-or-later
#include "paste_shell.h"

#include <test_support.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace tooltest {

// Extracts the commands from printed advice, and runs a given command in a real sh in which chosen
// commands are stubs. Each stub appends its words to a log kept beside HOME, and the log is split
// back into calls once the shell has ended. The first pass, sh -n, parses without running
// anything.
QStringList adviceCommands(const QString& err) {
  QStringList commands;
  for (const QString& line : err.split('\n'))
    if (line.startsWith("    ")) commands << line.mid(4);
  return commands;
}

Pasted pasteIntoShell(const QString& command, const QStringList& stubbed) {
  testsupport::TempDir dir;
  const QString bin = dir.mkdir("bin");
  const QString home = dir.mkdir("home");
  const QString log = dir.path() + "/calls";
  for (const QString& name : stubbed) {
    // Each call: its words, each ended by NUL, then an empty word.
    QByteArray script = "#!/bin/sh\nprintf '%s\\000' \"${0##*/}\" \"$@\" >>\"$STUB_LOG\"\nprintf '\\000' >>\"$STUB_LOG\"\n";
    // The exec looks its first word up on PATH again, so with both stubbed `sudo mount x` logs two
    // calls: sudo mount x, then mount x.
    if (name == "sudo") script += "exec \"$@\"\n";
    const QString path = bin + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) return {};
    // Closing flushes the script and ends write access; Linux can refuse to execute a file still
    // open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PATH", bin + ":/usr/bin:/bin");
  environment.insert("HOME", home);
  environment.insert("STUB_LOG", log);

  Pasted pasted;
  QProcess check;
  check.setProcessEnvironment(environment);
  check.start("sh", {"-n", "-c", command});
  pasted.syntaxOk = check.waitForFinished(30000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;

  QProcess run;
  run.setProcessEnvironment(environment);
  run.start("sh", {"-c", command});
  if (run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit) pasted.exitCode = run.exitCode();

  QFile calls(log);
  if (calls.open(QIODevice::ReadOnly)) {
    QStringList words;
    // A log of one call, sudo a, splits into sudo, a and two empty pieces: the first ends the
    // call, the second finds no words and adds nothing.
    for (const QByteArray& word : calls.readAll().split('\0')) {
      if (!word.isEmpty()) {
        words << QString::fromUtf8(word);
      } else if (!words.isEmpty()) {
        pasted.calls << words;
        words.clear();
      }
    }
  }
  pasted.homeTouched = !QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
  return pasted;
}

}  // namespace tooltest
