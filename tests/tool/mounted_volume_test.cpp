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
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

#include <unistd.h>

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

// The library's reader, through the tool: `info --volume` and `watch` show
// the same description of a loop-mounted iPod classic.
TEST(ToolMountedVolume, InfoAndWatchShowTheClassicsOwnDescription) {
  QFile fixture(testsupport::dataFile("sysinfo/classic_6g.SysInfoExtended.plist"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QString folder = QString("/run/media/zephlin-tool-%1").arg(::getpid());
  const QString mountPoint = folder + "/CLASSIC";
  QProcess watch;
  watch.start(QStringLiteral(ZEPHLIN_TOOL_PATH), {"watch", "--json", "--disk"});
  ASSERT_TRUE(watch.waitForStarted());
  QJsonObject watched;
  {
    testsupport::LoopMount volume(mountPoint, {}, 8, {{"iPod_Control/Device/SysInfoExtended", fixture.readAll()}});
    if (!volume.mounted()) {
      watch.kill();
      watch.waitForFinished();
      GTEST_SKIP() << "cannot mount a test volume: " << volume.skipReason().toStdString();
    }
    const ToolRun run = runTool({"info", "--json", "--volume", mountPoint});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList bad;
    const QList<QJsonObject> objects = jsonLines(run.out, &bad);
    ASSERT_EQ(objects.size(), 1) << run.out.toStdString();
    const QJsonObject info = objects[0];
    EXPECT_EQ(info["serialNumber"].toString(), "8K801EGYYMV");
    EXPECT_EQ(info["firmware"].toString(), "1.1.2");
    EXPECT_EQ(info["familyId"].toInt(), 11);
    EXPECT_EQ(info["generationName"].toString(), "iPod classic");
    EXPECT_EQ(info["description"].toString(), "SysInfoExtended");
    EXPECT_EQ(intList(info["coverArtFormats"], "formatId"), (QList<int>{1055, 1060, 1061, 1068}));
    EXPECT_TRUE(info["codecs"].isObject());
    // No SCSI query was needed, so no hint about it.
    EXPECT_FALSE(run.err.contains("udev")) << run.err.toStdString();

    // The watcher hears this volume arrive with the same identity; other
    // iPods on the machine may come and go meanwhile.
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (watched.isEmpty() && timer.elapsed() < 60000 && watch.state() == QProcess::Running) {
      watch.waitForReadyRead(200);
      seen += watch.readAllStandardOutput();
      for (const QJsonObject& e : jsonLines(QString::fromUtf8(seen), nullptr))
        if (e["event"].toString() == "CONNECTED" && e["key"].toString() == mountPoint) watched = e;
    }
    ASSERT_FALSE(watched.isEmpty()) << seen.toStdString();
  }
  ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
  EXPECT_TRUE(watch.waitForFinished(60000));
  QDir(folder).removeRecursively();
  const QJsonObject device = watched["device"].toObject();
  EXPECT_EQ(device["firmware"].toString(), "1.1.2");
  EXPECT_EQ(device["generationName"].toString(), "iPod classic");
}

}  // namespace
