// SPDX-License-Identifier: LGPL-2.1-or-later
// `zephlin info --volume` on volumes laid out to harm the reader: description
// files that are FIFOs (a read would block for ever) and an iPod_Control
// that links out of the volume to files of the host.
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using namespace tooltest;
using testsupport::TempDir;
using testsupport::dataFile;

namespace {

QByteArray fixture(const QString& name) { return testsupport::dataBytes("sysinfo/" + name); }

QJsonObject onlyObject(const ToolRun& run) {
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  EXPECT_EQ(objects.size(), 1) << run.out.toStdString();
  return objects.value(0);
}

TEST(ToolHostileVolume, DescriptionFilesThatAreFifosAreSkippedWithoutBlocking) {
  TempDir dir;
  const QString volume = dir.mkdir("Fifo iPod");
  dir.mkdir("Fifo iPod/iPod_Control/Device");
  for (const char* name : {"SysInfoExtended", "SysInfo"})
    ASSERT_EQ(::mkfifo(QFile::encodeName(volume + "/iPod_Control/Device/" + name).constData(), 0644), 0);
  const ToolRun run = runTool({"info", "--json", "--volume", volume});
  ASSERT_TRUE(run.finished) << "the reader blocked on a FIFO";
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(onlyObject(run)["serialNumber"].toString(), "");
  EXPECT_TRUE(run.err.contains("SysInfoExtended is not a regular file")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("SysInfo is not a regular file")) << run.err.toStdString();
}

TEST(ToolHostileVolume, AnIpodControlLinkingOutOfTheVolumeIsNotFollowed) {
  TempDir dir;
  // Files of the host that look like a description, outside the volume.
  dir.mkdir("host/Device");
  dir.writeFile("host/Device/SysInfoExtended", fixture("classic_6g.SysInfoExtended.plist"));
  const QString volume = dir.mkdir("Linked iPod");
  ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/host").constData(),
                      QFile::encodeName(volume + "/iPod_Control").constData()),
            0);
  const ToolRun run = runTool({"info", "--json", "--volume", volume});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(onlyObject(run)["serialNumber"].toString(), "") << "read the host's file through the link";
  EXPECT_TRUE(run.err.contains("leads out of the volume")) << run.err.toStdString();
}

}  // namespace
