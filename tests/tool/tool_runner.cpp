// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tool_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

namespace tooltest {

namespace {

// Sanitizer builds run the demo scene many times slower than a plain one.
constexpr int kToolTimeoutMs = 180000;

}  // namespace

QStringList ToolRun::outLines() const { return out.split('\n', Qt::SkipEmptyParts); }

ToolRun runTool(const QStringList& args, const QMap<QString, QString>& env) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  // Inserted last, so an entry of `env` overrides both the inherited value and the offscreen
  // default.
  for (auto it = env.constBegin(); it != env.constEnd(); ++it) environment.insert(it.key(), it.value());
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ZEPHLIN_TOOL_PATH), args);
  ToolRun run;
  if (!process.waitForStarted()) return run;
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    // Waits for the killed process to end, so that what it wrote until then can still be returned;
    // `finished` stays false.
    process.waitForFinished();
  } else {
    run.finished = process.exitStatus() == QProcess::NormalExit;
  }
  run.exitCode = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Probes for namespace support first, so that a machine without it yields a skip instead of a
// failed run. A run that times out returns the defaults, without the output captured so far and
// with `skip` untouched.
ToolRun runInMountNamespace(const QString& setup, const QStringList& setupArgs, QStringList command,
                            QString& skip) {
  ToolRun run;
  QProcess probe;
  probe.start("unshare", {"--mount", "--propagation", "private", "true"});
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    skip = "cannot make a mount namespace (unshare --mount)";
    return run;
  }
  // The list needs at least one word, because the assignment replaces an existing entry.
  if (command.value(0).isEmpty()) command[0] = QStringLiteral(ZEPHLIN_TOOL_PATH);
  // With one setup argument sh sees $1 as that argument and the command from $2 on; `shift 1`
  // leaves just the command in "$@". The exec puts the command in the shell's place, so its exit
  // status is the one reported.
  const QString script = QString("{\n%1\n} || exit 97\nshift %2\nexec \"$@\"\n").arg(setup).arg(setupArgs.size());
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start("unshare",
                QStringList{"--mount", "--propagation", "private", "sh", "-c", script, "sh"} + setupArgs + command);
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return run;
  }
  run.finished = process.exitStatus() == QProcess::NormalExit;
  run.exitCode = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  // `finished` is true here as well, since exiting with 97 is a normal exit, so callers have to
  // look at `skip` first.
  if (run.exitCode == 97) skip = "the setup in the mount namespace failed: " + run.err;
  return run;
}

// With a null `bad`, lines that do not parse are dropped silently, which lets a caller pass output
// whose last line is still incomplete.
QList<QJsonObject> jsonLines(const QString& text, QStringList* bad) {
  QList<QJsonObject> objects;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      if (bad) *bad << line;
      continue;
    }
    objects << doc.object();
  }
  return objects;
}

// An entry without the key, or not a number, gives 0 rather than being left out, so the result is
// as long as the array.
QList<int> intList(const QJsonValue& array, const QString& key) {
  QList<int> values;
  for (const QJsonValue& v : array.toArray()) values << (key.isEmpty() ? v.toInt() : v.toObject()[key].toInt());
  return values;
}

}  // namespace tooltest
