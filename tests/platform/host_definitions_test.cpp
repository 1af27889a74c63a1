// SPDX-License-Identifier: LGPL-2.1-or-later
// A host program with functions of its own named as the libraries' are, with
// the same signatures: Log (libsupportkit's), beginSync and parseDictionary
// (libzephlin's). The dynamic linker lets a program's definition stand in for
// a library's, so unless the libraries' calls are bound to their own
// definitions, this program's functions would receive them. They must not:
// the library's log lines reach the sink installed through
// supportkit::setLogSink, and the library's sync lock and description
// reading behave as the library's own. This binary links nothing but the
// library, so that only these definitions compete with it.
#include <supportkit/log.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::atomic<int> g_hostLogCalls{0};
std::atomic<int> g_hostBeginSyncCalls{0};
std::atomic<int> g_hostParseCalls{0};
}  // namespace

// The host's own functions: each counts its calls and answers differently
// from the library's.
void Log(const char*, int, const char*, ...) { ++g_hostLogCalls; }
extern "C" int beginSync(_mobile_t*) {
  ++g_hostBeginSyncCalls;
  return 1;
}
void parseDictionary(plist_t, QMap<QString, DeviceInfos>&) { ++g_hostParseCalls; }

namespace {

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;  // "tag:level message"
};

struct ArrivalRecorder : IPodListener {
  IIPod* device = nullptr;
  void onEvent(IPod_Event_Type event, IIPod* d) override {
    if (event == IPOD_EVENT_ARRIVING) device = d;
  }
};

}  // namespace

TEST(HostDefinitions, TheLibrarysOwnCallsReachTheLibrarysOwnFunctions) {
  Lines log;
  supportkit::setLogSink([&log](const char* tag, int level, const char* message) {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(std::string(tag) + ":" + std::to_string(level) + " " + message);
  });

  // A disk-mode device through its lifecycle: the library logs its removal
  // at level 0, and its sync lock needs a mobile device, which this one is
  // not, so the library's beginSync refuses (the host's would agree).
  Initialize_Corvane();
  auto* medium = static_cast<IPodMedium*>(GetIPodMedium());
  ASSERT_NE(medium, nullptr);
  ArrivalRecorder recorder;
  medium->registerIPodListener(&recorder);
  const QString path = "/nonexistent/Host Definitions iPod";
  medium->addIPodByMountPoint(path, IIPod::DEVICE_TYPE_DISK, nullptr);
  ASSERT_NE(recorder.device, nullptr);
  EXPECT_FALSE(recorder.device->beginSync());
  medium->addIpodToList(recorder.device);
  medium->removeIPodByMountPoint(path);
  medium->unregisterIPodListener(&recorder);
  medium->deleteIPod(&recorder.device);
  Uninitialize_Corvane();

  // The description of a volume: the library parses its SysInfoExtended
  // with its own parseDictionary (the host's would leave the tree empty).
  QTemporaryDir volume;
  ASSERT_TRUE(volume.isValid());
  ASSERT_TRUE(QDir(volume.path()).mkpath("iPod_Control/Device"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZEPHLIN_SHARED_DATA_DIR "/sysinfo/classic_6g.SysInfoExtended.plist"),
                          volume.path() + "/iPod_Control/Device/SysInfoExtended"));
  const DiskDescription description = readDiskDescription(volume.path(), DISK_DESCRIPTION_NO_SCSI);
  EXPECT_EQ(description.infos.value("SerialNumber").value, QStringLiteral("8K801EGYYMV"));
  supportkit::setLogSink(nullptr);

  EXPECT_EQ(g_hostLogCalls.load(), 0);
  EXPECT_EQ(g_hostBeginSyncCalls.load(), 0);
  EXPECT_EQ(g_hostParseCalls.load(), 0);
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "zephlin:0 device is removed !!!"), log.lines.end())
      << ::testing::PrintToString(log.lines);
}
