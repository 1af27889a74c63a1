// SPDX-License-Identifier: LGPL-2.1-or-later
// `zephlin info` on a real mount: a loop-mounted iPod volume, remounted
// read-only. The volume is the root of a block device, so the tool also asks
// the device over SCSI (a loop device does not answer) before it reads the
// volume's files.
#include "loop_mount.h"
#include "test_support.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QProcess>

using namespace tooltest;

namespace {

TEST(ToolMountedVolume, AReadOnlyVolumeIsDescribedAndTheFixIsGiven) {
  testsupport::TempDir dir;
  const QString mountPoint = dir.path() + "/Read Only iPod";
  testsupport::LoopMount volume(mountPoint, {"iPod_Control/Device"});
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a test volume: " << volume.skipReason().toStdString();

  QFile fixture(testsupport::dataFile("sysinfo/photo_4g.SysInfo.txt"));
  QFile sysInfo(mountPoint + "/iPod_Control/Device/SysInfo");
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly) && sysInfo.open(QIODevice::WriteOnly));
  ASSERT_GT(sysInfo.write(fixture.readAll()), 0);
  sysInfo.close();
  if (QProcess::execute("mount", {"-o", "remount,ro", mountPoint}) != 0)
    GTEST_SKIP() << "cannot remount the test volume read-only";

  const ToolRun run = runTool({"info", "--json", "--volume", mountPoint});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Whatever the device query printed went to standard error.
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  EXPECT_TRUE(bad.isEmpty()) << bad.join('\n').toStdString();
  ASSERT_EQ(objects.size(), 1);
  const QJsonObject info = objects[0];
  EXPECT_EQ(info["key"].toString(), mountPoint);
  EXPECT_EQ(info["generation"].toInt(), 4);
  EXPECT_EQ(info["description"].toString(), "SysInfo");
  EXPECT_EQ(info["fileSystem"].toString(), volume.fsType());
  EXPECT_TRUE(info["storage"]["volume"]["readOnly"].toBool());
  EXPECT_GT(info["storage"]["volume"]["totalBytes"].toDouble(), 0);
  EXPECT_TRUE(run.err.contains("is mounted read-only")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("mount -o remount,rw '" + mountPoint + "'")) << run.err.toStdString();
}

}  // namespace
