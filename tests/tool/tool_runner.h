// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Runs the built zephlin binary and captures what it writes.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tooltest {

struct ToolRun {
  int exitCode = -1;
  bool finished = false;  // false when the tool crashed or had to be killed
  QString out;
  QString err;
  QStringList outLines() const;
};

// Runs `zephlin <args>` with QT_QPA_PLATFORM=offscreen and `env` added to
// the environment, and waits for it to end.
ToolRun runTool(const QStringList& args, const QMap<QString, QString>& env = {});

// Runs `command` (`zephlin` itself when its first word is empty) in a new
// mount namespace of its own, after the sh script `setup` ran there with
// `setupArgs` as $1, $2, ...; mounts made there are never seen outside. The
// exit status is 97 when the setup failed; `skip` then, or when no
// namespace can be made, says why.
ToolRun runInMountNamespace(const QString& setup, const QStringList& setupArgs, QStringList command,
                            QString& skip);

// Each line of `text` parsed as a JSON object; a line that is not one
// fails the calling test (reported through `bad`).
QList<QJsonObject> jsonLines(const QString& text, QStringList* bad);

// The integers of a JSON array, or the given key of each object in it.
QList<int> intList(const QJsonValue& array, const QString& key = QString());

}  // namespace tooltest
