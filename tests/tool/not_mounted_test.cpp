// SPDX-License-Identifier: LGPL-2.1-or-later
// `zephlin list` and `watch` on a machine with an iPod plugged in but not
// mounted, beside another vendor's USB disk: a canned sysfs tree bound over
// /sys in a mount namespace of the test's own, so the tool reads it as the
// kernel's.
#include "paste_shell.h"
#include "sysfs_tree.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

using namespace tooltest;

namespace {

// Runs the tool with `tree` bound over /sys in a mount namespace of its
// own, ended by SIGINT after `seconds` when that is not 0.
ToolRun runWithSysfs(const platformtest::SysfsTree& tree, const QStringList& args, int seconds, QString& skip) {
  QStringList command = {QString()};
  if (seconds)
    command = QStringList{"timeout", "--preserve-status", "-s", "INT", QString::number(seconds), ZEPHLIN_TOOL_PATH};
  return runInMountNamespace("mount --bind \"$1\" /sys", {QString::fromStdString(tree.root())}, command + args,
                             skip);
}

class ToolNotMounted : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.usbDisk("1-1", "05ac", "1261", "sdx", 16, 2);  // an iPod classic, nothing mounted
    tree.usbDisk("1-2", "0781", "5567", "sdy", 32, 1);  // another vendor's USB disk
  }
  platformtest::SysfsTree tree;
};

TEST_F(ToolNotMounted, ListShowsTheIpodAsPluggedInNotMountedAndHowToMountIt) {
  QString skip;
  const ToolRun text = runWithSysfs(tree, {"list", "--disk"}, 0, skip);
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  QStringList rows;
  for (const QString& line : text.outLines())
    if (line.contains("plugged in, not mounted")) rows << line.simplified();
  EXPECT_EQ(rows, QStringList{"disk plugged in, not mounted iPod - USB 05ac:1261 - /dev/sdx"}) << text.out.toStdString();
  EXPECT_FALSE(text.out.contains("sdy"));
  // The advice mounts the last partition through udisks, and pastes as such.
  const QStringList commands = adviceCommands(text.err);
  ASSERT_EQ(commands, QStringList{"udisksctl mount -b /dev/sdx2"}) << text.err.toStdString();
  const Pasted pasted = pasteIntoShell(commands[0], {"udisksctl"});
  EXPECT_EQ(pasted.calls, (QList<QStringList>{{"udisksctl", "mount", "-b", "/dev/sdx2"}}));

  const ToolRun json = runWithSysfs(tree, {"list", "--disk", "--json", "-q"}, 0, skip);
  ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
  EXPECT_EQ(json.err, "");
  QStringList bad;
  // Volumes mounted on this machine by others are listed too: only the
  // not-mounted entries are this test's.
  QList<QJsonObject> objects;
  for (const QJsonObject& o : jsonLines(json.out, &bad))
    if (o["state"].toString() == "not-mounted") objects << o;
  EXPECT_TRUE(bad.isEmpty());
  ASSERT_EQ(objects.size(), 1) << json.out.toStdString();
  EXPECT_EQ(objects[0]["state"].toString(), "not-mounted");
  EXPECT_EQ(objects[0]["key"].toString(), "/dev/sdx");
  EXPECT_EQ(objects[0]["usbProductId"].toInt(), 0x1261);
}

TEST_F(ToolNotMounted, WatchReportsTheIpodThatIsPluggedInButNotMounted) {
  QString skip;
  const ToolRun run = runWithSysfs(tree, {"watch", "--disk", "--json"}, 3, skip);
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  QStringList bad;
  // Events of volumes that others mount on this machine meanwhile are not
  // this test's.
  QList<QJsonObject> objects;
  for (const QJsonObject& o : jsonLines(run.out, &bad))
    if (o["type"].toString() == "not-mounted") objects << o;
  EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
  ASSERT_EQ(objects.size(), 1) << run.out.toStdString();
  EXPECT_EQ(objects[0]["change"].toString(), "appeared");
  EXPECT_EQ(objects[0]["key"].toString(), "/dev/sdx");
  EXPECT_EQ(adviceCommands(run.err), QStringList{"udisksctl mount -b /dev/sdx2"}) << run.err.toStdString();
}

}  // namespace
