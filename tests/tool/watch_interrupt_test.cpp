// SPDX-License-Identifier: LGPL-2.1-or-later
// Ctrl-C in the middle of `watch`: the tool stops through
// Uninitialize_Corvane and destroys the devices it still holds.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <functional>

using namespace tooltest;

namespace {

// Reads the tool's JSON lines as they come until one satisfies `wanted`;
// false when the tool ends or the time runs out first.
bool waitForEvent(QProcess& process, QByteArray& seen, const std::function<bool(const QJsonObject&)>& wanted) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 120000 && process.state() == QProcess::Running) {
    process.waitForReadyRead(200);
    seen += process.readAllStandardOutput();
    for (const QJsonObject& e : jsonLines(QString::fromUtf8(seen), nullptr))
      if (wanted(e)) return true;
  }
  return false;
}

TEST(ToolDemo, InterruptingWatchMidSceneStopsCleanly) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ZEPHLIN_TOOL_PATH), {"watch", "--demo", "--json"});
  ASSERT_TRUE(process.waitForStarted());
  QByteArray seen;
  // The iPod is listed and open, the iPhones are held: the host owns them all.
  ASSERT_TRUE(waitForEvent(process, seen, [](const QJsonObject& e) {
    return e["event"].toString() == "CONNECTED" && e["kind"].toString() == "disk";
  })) << seen.toStdString();
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(120000));
  seen += process.readAllStandardOutput();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // A clean stop; a sanitizer build also fails it here for a leaked or
  // doubly destroyed device.
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // The scene was cut short: the DFU-mode device never left.
  EXPECT_FALSE(seen.contains("DFU_DISCONNECTED"));
}

}  // namespace
