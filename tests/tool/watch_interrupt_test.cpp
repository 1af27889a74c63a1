// SPDX-License-Identifier: LGPL-2.1-or-later
// Ctrl-C in the middle of `watch`: the tool stops through
// Uninitialize_Corvane and destroys the devices it still holds. A stop that
// arrives twice at once (`timeout` signals the command and then its process
// group) is still one clean stop.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <functional>
#include <string>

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

class ToolInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(ToolInterrupt, InterruptingWatchMidSceneStopsCleanly) {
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
  // The second signal a moment after the first, once the first has been
  // handled, as `timeout` and shells deliver one stop twice.
  for (int i = 0; i < GetParam(); ++i) {
    if (i) QThread::msleep(50);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  }
  ASSERT_TRUE(process.waitForFinished(120000));
  seen += process.readAllStandardOutput();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  // A clean stop; a sanitizer build also fails it here for a leaked or
  // doubly destroyed device.
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  // The scene was cut short: the DFU-mode device never left.
  EXPECT_FALSE(seen.contains("DFU_DISCONNECTED"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterrupt, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("Once") : std::string("TwiceAtOnce");
                         });

}  // namespace
