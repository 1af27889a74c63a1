// SPDX-License-Identifier: LGPL-2.1-or-later
// `zephlin info --volume` on folders laid out like iPod volumes, holding the
// real devices' description files: the tool reads them the way a host
// does and the library identifies the device from what the tool handed it.
#include "tool_runner.h"

#include <test_support.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tooltest;
using testsupport::TempDir;
using testsupport::dataFile;

namespace {

QByteArray fixture(const QString& name) { return testsupport::dataBytes("sysinfo/" + name); }

struct VolumeCase {
  const char* label;
  const char* sysInfoExtended;  // fixture name or literal text, empty for none
  const char* sysInfo;
  int generation;
  const char* generationName;
  const char* serialNumber;
  const char* firmware;
  int familyId;  // -1: none, which JSON gives as null
  const char* description;
  QList<int> coverFormats;
  QList<int> mediaKinds;
  bool codecs;
};

QByteArray contents(const char* source) {
  const QString s = QString::fromUtf8(source);
  if (s.isEmpty()) return QByteArray();
  return s.contains('.') && !s.contains(' ') ? fixture(s) : QByteArray(source);
}

const QList<int> kBasicKinds = {0, 5, 6, 10};
const QList<int> kVideoKinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
const QList<int> kDefaultFormats = {4035, 901, 4031, 4032, 4040, 3039, 3034, 3041};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.label; }

class ToolVolumeInfo : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ToolVolumeInfo, IdentifiesTheDeviceFromItsDescriptionFiles) {
  const VolumeCase& c = GetParam();
  TempDir dir;
  const QString volume = dir.mkdir("My iPod");
  dir.mkdir("My iPod/iPod_Control/Device");
  if (*c.sysInfoExtended) dir.writeFile("My iPod/iPod_Control/Device/SysInfoExtended", contents(c.sysInfoExtended));
  if (*c.sysInfo) dir.writeFile("My iPod/iPod_Control/Device/SysInfo", contents(c.sysInfo));

  // A trailing separator names the same volume.
  const ToolRun run = runTool({"info", "--json", "--volume", volume + "/"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  ASSERT_EQ(objects.size(), 1) << run.out.toStdString();
  const QJsonObject info = objects[0];
  EXPECT_EQ(info["key"].toString(), QDir(volume).canonicalPath());
  EXPECT_EQ(info["name"].toString(), "My iPod");
  EXPECT_EQ(info["generation"].toInt(), c.generation);
  EXPECT_EQ(info["generationName"].toString(), c.generationName);
  EXPECT_EQ(info["serialNumber"].toString(), c.serialNumber);
  EXPECT_EQ(info["firmware"].toString(), c.firmware);
  if (c.familyId < 0)
    EXPECT_EQ(info["familyId"].type(), QJsonValue::Null);
  else
    EXPECT_EQ(info["familyId"].type(), QJsonValue::Double) << "one JSON type, as in the codec description";
  EXPECT_EQ(info["familyId"].toInt(-1), c.familyId);
  EXPECT_EQ(info["description"].toString(), c.description);
  EXPECT_EQ(intList(info["coverArtFormats"], "formatId"), c.coverFormats);
  EXPECT_EQ(intList(info["mediaKinds"]), c.mediaKinds);
  EXPECT_EQ(info["codecs"].isObject(), c.codecs);
  EXPECT_FALSE(info["fileSystem"].toString().isEmpty());
  if (c.generation == 0) {
    EXPECT_EQ(info["feedback"].toString(), "MNS:_SN:_PT:_FID:");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ToolVolumeInfo,
    ::testing::Values(
        // Plain-text SysInfo only: its serial suffix decides.
        VolumeCase{"photo", "", "photo_4g.SysInfo.txt", 4, "Photo", "2Z5380FZSAY", "1.2.1", -1, "SysInfo", {1017, 1016},
                   kBasicKinds, false},
        // Older firmware with stray keys in its artwork arrays; its own
        // formats, in the text order of their identifiers.
        VolumeCase{"classic", "classic_6g.SysInfoExtended.plist", "", 19, "iPod classic", "8K801EGYYMV", "1.1.2", 11,
                   "SysInfoExtended", {1055, 1060, 1061, 1068}, kVideoKinds, true},
        // Unknown serial suffix: the family decides.
        VolumeCase{"nano", "nano_7g.SysInfoExtended.plist", "", 18, "iPod nano 7", "DCYN90RWF0GR", "1.0.4", 18,
                   "SysInfoExtended", {1010, 1015, 1016, 1013}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, true},
        VolumeCase{"shuffle", "shuffle_4g.SysInfoExtended.plist", "", 11, "iPod shuffle 4", "CC4FDZ1LDCMJ", "1.0.1", 133,
                   "SysInfoExtended", kDefaultFormats, kBasicKinds, true},
        // A broken property list is ignored; SysInfo still identifies it.
        VolumeCase{"broken", "<plist><dict><key>Serial", "photo_4g.SysInfo.txt", 4, "Photo", "2Z5380FZSAY", "1.2.1", -1,
                   "SysInfo", {1017, 1016}, kBasicKinds, false},
        // No description at all: the library cannot place it.
        VolumeCase{"empty", "", "", 0, "", "", "", -1, "", kDefaultFormats, kBasicKinds, false}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.label); });

TEST(ToolVolumeInfoFormats, TheClassicShowsTheSizesItDescribes) {
  TempDir dir;
  const QString volume = dir.mkdir("CLASSIC");
  dir.writeFile("CLASSIC/iPod_Control/Device/SysInfoExtended", fixture("classic_6g.SysInfoExtended.plist"));
  const ToolRun run = runTool({"info", "--json", "--volume", volume});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  ASSERT_EQ(objects.size(), 1) << run.out.toStdString();
  const auto sizeOf = [&](const char* list, int id) {
    for (const QJsonValue& v : objects[0][list].toArray())
      if (v["formatId"].toInt() == id) return QString("%1x%2").arg(v["width"].toInt()).arg(v["height"].toInt());
    return QString();
  };
  EXPECT_EQ(sizeOf("coverArtFormats", 1061), "55x55");
  EXPECT_EQ(sizeOf("photoFormats", 1067), "640x480");
  // Text output says the same.
  const ToolRun text = runTool({"info", "--volume", volume});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("1.1.2")) << text.out.toStdString();
}

TEST(ToolVolumeInfoErrors, AFolderThatIsNotAnIpodVolumeFailsWithAMessage) {
  TempDir dir;
  const ToolRun plain = runTool({"info", "--volume", dir.path()});
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_TRUE(plain.out.isEmpty());
  EXPECT_TRUE(plain.err.contains("no iPod_Control")) << plain.err.toStdString();

  const ToolRun missing = runTool({"info", "--volume", dir.path() + "/nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.contains("does not exist")) << missing.err.toStdString();
}

// The tool as another user: the child drops to `uid`/`gid` between fork and
// exec, and exits with 127 when it cannot.
// Qt 6 takes the step as a child-process modifier, Qt 5 as an override.
class ProcessAsUser : public QProcess {
 public:
  ProcessAsUser(uid_t uid, gid_t gid) : m_uid(uid), m_gid(gid) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier([this] { becomeUser(); });
#endif
  }

 protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  void setupChildProcess() override { becomeUser(); }
#endif

 private:
  void becomeUser() const {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(m_gid, m_gid, m_gid) != 0 || ::setresuid(m_uid, m_uid, m_uid) != 0)
      ::_exit(127);
  }

  uid_t m_uid;
  gid_t m_gid;
};

// Root enters every folder, so the user is nobody; the folder is root's,
// mode 0700. The tool says it cannot look into it, not that it holds no
// iPod_Control.
TEST(ToolVolumeInfoErrors, AFolderThisUserMayNotEnterIsSaidSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the tool as a user who may not enter the folder needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody' to run the tool as";
  TempDir dir;
  const QString volume = dir.mkdir("Locked iPod");
  dir.mkdir("Locked iPod/iPod_Control/Device");
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(volume).constData(), 0700), 0);

  ProcessAsUser process(nobody->pw_uid, nobody->pw_gid);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("HOME", dir.path());
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(ZEPHLIN_TOOL_PATH), {"info", "--volume", volume});
  ASSERT_TRUE(process.waitForFinished(180000));
  const QString err = QString::fromUtf8(process.readAllStandardError());
  ASSERT_NE(process.exitCode(), 127) << "could not become nobody: " << err.toStdString();
  EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
  EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(err.contains(QString("cannot look into %1: Permission denied").arg(QDir(volume).canonicalPath())))
      << err.toStdString();
}

}  // namespace
