// SPDX-License-Identifier: LGPL-2.1-or-later
// The scanner beside volumes whose file systems answer late or not at all:
// FUSE file systems of slow_volume_fs, listed through the volume-source seam
// and mounted in the test's own directory (in a mount namespace of the
// test's own where the runner can make one).
#include "scanner_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::RecordedEvent;

namespace {

using namespace std::chrono_literals;

// One mounted slow_volume_fs; released, unmounted and ended on destruction,
// also when the test fails.
class SlowVolume {
 public:
  SlowVolume(const QString& mountPoint, const QStringList& options) : m_path(mountPoint) {
    ::mkdir(mountPoint.toUtf8().constData(), 0755);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      m_skipReason = "no pipe";
      return;
    }
    std::vector<QByteArray> args{ZEPHLIN_SLOW_VOLUME_FS, mountPoint.toUtf8()};
    for (const QString& o : options) args.push_back(o.toUtf8());
    args.push_back("--ready-fd");
    args.push_back(QByteArray::number(ready[1]));
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::fcntl(ready[1], F_SETFD, 0);  // the one descriptor the child keeps
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool mounted = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (mounted) {
      m_mounted = true;
      return;
    }
    int status = 0;
    if (m_pid > 0) ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_skipReason = "slow_volume_fs could not mount a FUSE file system here (see its message above): "
                   "this needs /dev/fuse and the right to mount";
  }
  ~SlowVolume() {
    if (m_pid <= 0) return;
    release();
    // Detached first, so no later look blocks on it; ending the server then
    // fails whatever the kernel still holds for it.
    if (::umount2(m_path.toUtf8().constData(), MNT_DETACH) != 0) {
      const QByteArray cmd = "fusermount3 -u -z '" + m_path.toUtf8() + "' 2>/dev/null";
      (void)!std::system(cmd.constData());
    }
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  SlowVolume(const SlowVolume&) = delete;
  SlowVolume& operator=(const SlowVolume&) = delete;

  bool mounted() const { return m_mounted; }
  const QString& skipReason() const { return m_skipReason; }
  const QString& path() const { return m_path; }
  // Answers every held request, and every later one at once.
  void release() {
    if (m_pid > 0) ::kill(m_pid, SIGUSR1);
  }

 private:
  QString m_path;
  pid_t m_pid = -1;
  bool m_mounted = false;
  QString m_skipReason;
};

class SlowVolumes : public ScannerFixture {
 protected:
  // The device heard of as connected at `path`, or null.
  IIPod* connectedAt(const QString& path) {
    for (const RecordedEvent& e : listener.events())
      if (e.event == IPOD_EVENT_CONNECTED && e.device->getMountPoint() == path) return e.device;
    return nullptr;
  }
  // Log lines that begin with `prefix`.
  size_t linesStartingWith(const std::string& prefix) {
    size_t n = 0;
    for (const testsupport::LogLine& l : log.lines())
      if (l.message.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  size_t giveUps(const QString& path) { return linesStartingWith("gave up on the volume at " + path.toStdString() + ":"); }

  testsupport::LogCapture log;
};

#define MOUNT_OR_SKIP(volume) \
  if (!(volume).mounted()) GTEST_SKIP() << (volume).skipReason().toStdString()

}  // namespace

TEST_F(SlowVolumes, AStalledVolumeIsGivenUpOnceHoldsUpNoOtherAndIsTriedAgainAfterAChange) {
  SlowVolume stalled(dir.path() + "/STALLED", {"--hold", "iPod_Control"});
  MOUNT_OR_SKIP(stalled);
  const QString good = volumeWithDevice("GOOD");
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({stalled.path(), good});

  // The good iPod arrives while the test of the stalled one still hangs.
  ASSERT_TRUE(testsupport::waitUntil([&] { return connectedAt(good) != nullptr; }));
  EXPECT_EQ(giveUps(stalled.path()), 0u);

  ASSERT_TRUE(testsupport::waitUntil([&] { return giveUps(stalled.path()) == 1; }, 20s));
  // Changes while its probe still hangs start no second one and no second line.
  const QString other = dir.mkdir("OTHER");
  volumes.source().set({stalled.path(), good, other});
  ASSERT_TRUE(testsupport::waitUntil([&] { return volumes.source().readsSinceSet() >= 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(giveUps(stalled.path()), 1u);
  EXPECT_EQ(connectedAt(stalled.path()), nullptr);

  // Once it answers, the next change of the list tests it again.
  stalled.release();
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        volumes.source().set({stalled.path(), good});
        std::this_thread::sleep_for(20ms);
        return connectedAt(stalled.path()) != nullptr;
      },
      10s));
  EXPECT_EQ(giveUps(stalled.path()), 1u);
}

TEST_F(SlowVolumes, StopAndUninitializeReturnWhileAProbeHangsInTheKernel) {
  SlowVolume stalled(dir.path() + "/STALLED", {"--hold", "iPod_Control"});
  MOUNT_OR_SKIP(stalled);
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({stalled.path()});
  ASSERT_TRUE(testsupport::waitUntil([&] { return volumes.source().readsSinceSet() >= 1; }));
  std::this_thread::sleep_for(50ms);  // the probe is now inside its stat

  std::atomic<bool> done{false};
  std::thread host([&] {
    medium->stopDetect();
    collector.deleteAll(medium);
    Uninitialize_Corvane();
    done = true;
  });
  const bool returned = testsupport::waitUntil([&] { return done.load(); }, 3s);
  // Released either way, so a hanging stop ends and the test reports it.
  stalled.release();
  host.join();
  EXPECT_TRUE(returned) << "stopDetect or Uninitialize_Corvane waited for a probe stuck in the kernel";
  // The probe now returns into memory that is still its own (ASan and TSan
  // watch this); the manager it never touches is gone.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(listener.events().empty());
}

TEST_F(SlowVolumes, ADelayedVolumeArrivesWhenItAnswersAndAGoodOneBesideItAtOnce) {
  SlowVolume delayed(dir.path() + "/DELAYED", {"--hold", "iPod_Control", "--delay-ms", "1500"});
  MOUNT_OR_SKIP(delayed);
  const QString good = volumeWithDevice("GOOD");
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({delayed.path(), good});
  ASSERT_TRUE(testsupport::waitUntil([&] { return connectedAt(delayed.path()) != nullptr; }, 10s));
  const auto events = listener.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], (RecordedEvent{IPOD_EVENT_CONNECTED, connectedAt(good)}))
      << "the volume beside the delayed one waited for it";
  EXPECT_EQ(giveUps(delayed.path()), 0u);
}

TEST_F(SlowVolumes, AStalledDescriptionIsGivenUpAndTheVolumeArrivesDescribedOnceItAnswers) {
  const QString sysinfo = dir.writeFile("classic.plist", testsupport::dataBytes("sysinfo/classic_6g.SysInfoExtended.plist"));
  SlowVolume stalled(dir.path() + "/CLASSIC", {"--hold", "SysInfoExtended", "--sysinfo", sysinfo});
  MOUNT_OR_SKIP(stalled);
  std::atomic<int> generationAtArrival{-2};
  listener.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_ARRIVING) generationAtArrival = d->getGeneration();
    if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
  };
  ASSERT_TRUE(medium->startIPodDetect());
  volumes.source().set({stalled.path()});
  ASSERT_TRUE(testsupport::waitUntil([&] { return giveUps(stalled.path()) == 1; }, 30s));
  EXPECT_EQ(linesStartingWith("gave up on the volume at " + stalled.path().toStdString() +
                              ": its description was not read within 10 s"),
            1u);
  EXPECT_TRUE(listener.events().empty()) << "an iPod whose description hangs was announced";

  stalled.release();
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        volumes.source().set({stalled.path()});
        std::this_thread::sleep_for(20ms);
        return connectedAt(stalled.path()) != nullptr;
      },
      10s));
  EXPECT_EQ(generationAtArrival.load(), GEN_CLASSIC_1);
}
