// SPDX-License-Identifier: LGPL-2.1-or-later
// What `zephlin info` advises for a volume mounted read-only at a path that
// carries a payload, pasted into a shell as a user would paste it. The
// volume is a read-only tmpfs in a mount namespace of the test's own, so
// the system's mount table never sees it.
#include "paste_shell.h"
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// Runs `zephlin args...` in a mount namespace of its own in which a
// read-only tmpfs holding iPod_Control is mounted at `mountPoint`.
ToolRun runOnReadOnlyVolume(const QString& mountPoint, const QStringList& args, QString& skip) {
  return runInMountNamespace(
      "mount -t tmpfs -o size=1m zephlin-test \"$1\" && mkdir \"$1/iPod_Control\" && mount -o remount,ro \"$1\"",
      {mountPoint}, QStringList{QString()} + args, skip);
}

TEST(ToolPastedAdvice, TheRemountAdviceForAHostileMountPathRunsOnlyMount) {
  for (const char* name : {"IPOD';touch $HOME/PWNED;'", "$(touch $HOME/PWNED)`touch $HOME/PWNED`;x"}) {
    SCOPED_TRACE(name);
    testsupport::TempDir dir;
    const QString mountPoint = dir.mkdir(QString::fromUtf8(name));
    QString skip;
    const ToolRun run = runOnReadOnlyVolume(mountPoint, {"info", "--volume", mountPoint}, skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is mounted read-only")) << run.err.toStdString();
    const QStringList commands = adviceCommands(run.err);
    ASSERT_EQ(commands.size(), 1) << run.err.toStdString();
    const Pasted pasted = pasteIntoShell(commands[0], {"sudo", "mount"});
    EXPECT_TRUE(pasted.syntaxOk);
    const QStringList words = {"mount", "-o", "remount,rw", mountPoint};
    EXPECT_EQ(pasted.calls, (QList<QStringList>{QStringList{"sudo"} + words, words})) << commands[0].toStdString();
    EXPECT_FALSE(pasted.homeTouched) << "a payload ran: " << commands[0].toStdString();
  }
}

TEST(ToolPastedAdvice, AMountPathWithALineBreakIsNamedWithoutACommand) {
  testsupport::TempDir dir;
  const QString mountPoint = dir.mkdir("IPOD\ntouch $HOME/PWNED");
  QString skip;
  const ToolRun run = runOnReadOnlyVolume(mountPoint, {"info", "--volume", mountPoint}, skip);
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("IPOD\\x0atouch $HOME/PWNED is mounted read-only")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("no command is given")) << run.err.toStdString();
  EXPECT_EQ(adviceCommands(run.err), QStringList());
}

}  // namespace
