// SPDX-License-Identifier: LGPL-2.1-or-later
// A volume mounted at a path that is not UTF-8: list and watch say so once
// on standard error, with the path's bytes as \xNN, and info --volume says
// that the path is not UTF-8. The volume is a loop-mounted ext2 image under
// a /media of the test's own, in a mount namespace of its own.
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

#include <QProcess>

using namespace tooltest;

namespace {

const char kShownPath[] = "/media/\\xff\\xfeIPOD";
const char kNote[] = "the volume mounted at /media/\\xff\\xfeIPOD is not watched: its path is not UTF-8";

// Runs `zephlin args...` with such a volume mounted at /media/<ff fe>IPOD.
ToolRun runBesideVolumeNotUtf8(const testsupport::TempDir& dir, const QStringList& args, QString& skip) {
  const QString setup =
      "image=\"$1/image\" && truncate -s 8M \"$image\" && mkfs.ext2 -q -F \"$image\" >/dev/null 2>&1 &&"
      " mount -t tmpfs zephlin-test /media && folder=$(printf '/media/\\377\\376IPOD') && mkdir \"$folder\" &&"
      " mount -o loop \"$image\" \"$folder\"";
  return runInMountNamespace(setup, {dir.path()}, args, skip);
}

int occurrences(const QString& text, const QString& what) { return text.count(what); }

TEST(ToolVolumesNotUtf8, ListAndWatchSayOnceThatTheVolumeIsNotWatched) {
  testsupport::TempDir dir;
  QString skip;
  const ToolRun list = runBesideVolumeNotUtf8(dir, {QString(), "list", "--disk"}, skip);
  if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
  ASSERT_TRUE(list.finished);
  EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
  EXPECT_EQ(occurrences(list.err, kNote), 1) << list.err.toStdString();
  EXPECT_FALSE(list.out.contains(kShownPath)) << "a note, not a result";

  const ToolRun quiet = runBesideVolumeNotUtf8(dir, {QString(), "list", "--disk", "-q"}, skip);
  EXPECT_EQ(quiet.err, "");

  // Watch looks each second; it says it once all the same.
  const ToolRun watch = runBesideVolumeNotUtf8(
      dir, {"timeout", "--preserve-status", "-s", "INT", "3", ZEPHLIN_TOOL_PATH, "watch", "--disk", "--json"}, skip);
  ASSERT_TRUE(watch.finished);
  EXPECT_EQ(watch.exitCode, 0) << watch.err.toStdString();
  EXPECT_EQ(occurrences(watch.err, kNote), 1) << watch.err.toStdString();
  EXPECT_FALSE(watch.out.contains("IPOD")) << watch.out.toStdString();
}

TEST(ToolVolumesNotUtf8, InfoSaysThatTheVolumePathIsNotUtf8) {
  // Through sh, which hands the bytes on as they are.
  QProcess process;
  process.start("sh", {"-c", "exec \"$0\" info --volume \"$(printf '/media/\\377\\376IPOD')\"", ZEPHLIN_TOOL_PATH});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitCode(), 1);
  EXPECT_TRUE(err.contains(QString(kShownPath) + " is not UTF-8")) << err.toStdString();
  EXPECT_FALSE(err.contains("does not exist")) << err.toStdString();
}

}  // namespace
