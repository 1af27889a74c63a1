// SPDX-License-Identifier: LGPL-2.1-or-later
// Disk-mode iPods on real mounts: loop-mounted images with an "iPod_Control"
// folder under /run/media reach the listener through the system's mount
// table. Every test mounts under a folder of its own and hears only the
// devices of that folder, so other mounts on the machine do not disturb it.
#include "loop_mount.h"
#include "kernel_mounts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zephlin/testing.h>

using testsupport::RecordedEvent;

namespace {

// Records the events of devices whose mount point lies under `prefix` only.
class OwnVolumes : public IPodListener {
 public:
  explicit OwnVolumes(QString prefix) : m_prefix(std::move(prefix)) {}
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    if (device && device->getMountPoint().startsWith(m_prefix)) recorded.onEvent(event, device);
  }
  testsupport::RecordingListener recorded;

 private:
  const QString m_prefix;
};

// A mount the test makes with mount(2) and takes away again, also on failure.
class ScopedMount {
 public:
  ScopedMount(const QByteArray& target, const char* source, const char* type, unsigned long flags,
              const char* options)
      : m_target(target) {
    QDir().mkpath(QString::fromUtf8(target));
    m_mounted = ::mount(source, target.constData(), type, flags, options) == 0;
    if (!m_mounted) m_error = std::strerror(errno);
  }
  ~ScopedMount() { unmount(); }
  void unmount() {
    if (m_mounted) ::umount2(m_target.constData(), MNT_DETACH);
    m_mounted = false;
  }
  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

 private:
  QByteArray m_target;
  bool m_mounted = false;
  std::string m_error;
};

// A FUSE mount whose server never answers: whoever looks at a file on it
// blocks until the connection is cut, as with a hung network server.
// Destroying it cuts the connection first, so nothing stays blocked.
class HungFuseMount {
 public:
  explicit HungFuseMount(const QByteArray& target) : m_target(target) {
    m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) return;
    QDir().mkpath(QString::fromUtf8(target));
    const std::string options = "fd=" + std::to_string(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
    m_mounted = ::mount("zephlin-hung", target.constData(), "fuse.zephlin-hung", MS_NOSUID | MS_NODEV,
                        options.c_str()) == 0;
  }
  ~HungFuseMount() {
    if (m_fd >= 0) ::close(m_fd);  // aborts the connection: blocked lookups fail
    if (m_mounted) ::umount2(m_target.constData(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }

 private:
  QByteArray m_target;
  int m_fd = -1;
  bool m_mounted = false;
};

class RealMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    setVolumeSource(nullptr);  // the system's mount table
    Initialize_Corvane();
    medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
    ASSERT_NE(medium, nullptr);
    own.recorded.hook = [this](IPod_Event_Type e, IIPod* d) {
      if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
    };
    medium->registerIPodListener(&collector);
    medium->registerIPodListener(&own);
  }
  void TearDown() override {
    setDescribeDiskDevicesOnArrival(true);  // the library's default, for the next test
    if (!medium) return;
    medium->stopDetect();
    collector.deleteAll(medium);
    Uninitialize_Corvane();
    QDir(folder).removeRecursively();  // only empty folders are left by now
  }
  QString at(const QString& name) const { return folder + "/" + name; }
  std::vector<RecordedEvent> events() const { return own.recorded.events(); }

  const QString folder = QString("/run/media/zephlin-test-%1").arg(::getpid());
  IPodMedium* medium = nullptr;
  testsupport::DeviceCollector collector;
  OwnVolumes own{folder + "/"};
};

#define MOUNT_OR_SKIP(volume) \
  if (!(volume).mounted()) GTEST_SKIP() << "cannot mount a test volume: " << (volume).skipReason().toStdString()

TEST_F(RealMount, LoopMountedIPodArrivesAndLeaves) {
  ASSERT_TRUE(medium->startIPodDetect());
  const QString mountPoint = at("My iPod");
  IIPod* device = nullptr;
  {
    testsupport::LoopMount volume(mountPoint, {"iPod_Control/Device"});
    MOUNT_OR_SKIP(volume);
    ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
    const auto arrived = events();
    ASSERT_EQ(arrived.size(), 2u);
    device = arrived[0].device;
    EXPECT_EQ(arrived, (std::vector<RecordedEvent>{{IPOD_EVENT_ARRIVING, device}, {IPOD_EVENT_CONNECTED, device}}));
    EXPECT_EQ(device->getMountPoint(), mountPoint);  // the space comes out as mounted
    EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(mountPoint) == device; }));

    ASSERT_TRUE(volume.unmount());
    ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_REMOVED));
  }
  const auto all = events();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], (RecordedEvent{IPOD_EVENT_REMOVING, device}));
  EXPECT_EQ(all[3], (RecordedEvent{IPOD_EVENT_REMOVED, device}));
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(mountPoint) == nullptr; }));
}

TEST_F(RealMount, ABindMountOfTheVolumeIsNoSecondDevice) {
  ASSERT_TRUE(medium->startIPodDetect());
  testsupport::LoopMount volume(at("IPOD"), {"iPod_Control"});
  MOUNT_OR_SKIP(volume);
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  IIPod* device = events()[0].device;

  ScopedMount bind(at("IPOD bound").toUtf8(), at("IPOD").toUtf8().constData(), nullptr, MS_BIND, nullptr);
  ASSERT_TRUE(bind.mounted()) << bind.error();
  // A volume mounted after the bind arrives only once the scanner has read
  // the table holding the bind.
  testsupport::LoopMount later(at("LATER"), {"iPod_Control"});
  MOUNT_OR_SKIP(later);
  ASSERT_TRUE(own.recorded.waitForCount(4));
  const auto all = events();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], (RecordedEvent{IPOD_EVENT_CONNECTED, device}));
  EXPECT_EQ(all[2].event, IPOD_EVENT_ARRIVING);
  EXPECT_EQ(all[2].device->getMountPoint(), at("LATER"));
}

TEST_F(RealMount, AVolumeMountedOverAnotherIsADepartureAndAnArrival) {
  ASSERT_TRUE(medium->startIPodDetect());
  const QString path = at("IPOD");
  testsupport::LoopMount first(path, {"iPod_Control"});
  MOUNT_OR_SKIP(first);
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  IIPod* old = events()[0].device;

  auto second = std::make_unique<testsupport::LoopMount>(path, QStringList{"iPod_Control"});
  MOUNT_OR_SKIP(*second);
  ASSERT_TRUE(own.recorded.waitForCount(6));
  auto all = events();
  ASSERT_EQ(all.size(), 6u);
  IIPod* top = all[4].device;
  EXPECT_NE(top, old);
  EXPECT_EQ(std::vector<RecordedEvent>(all.begin() + 2, all.end()),
            (std::vector<RecordedEvent>{{IPOD_EVENT_REMOVING, old},
                                        {IPOD_EVENT_REMOVED, old},
                                        {IPOD_EVENT_ARRIVING, top},
                                        {IPOD_EVENT_CONNECTED, top}}));
  EXPECT_EQ(top->getMountPoint(), path);
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(path) == top; }));

  // Taking the top one away shows the first volume again: a device again.
  ASSERT_TRUE(second->unmount());
  ASSERT_TRUE(own.recorded.waitForCount(10));
  all = events();
  EXPECT_EQ(all[6], (RecordedEvent{IPOD_EVENT_REMOVING, top}));
  EXPECT_EQ(all[7], (RecordedEvent{IPOD_EVENT_REMOVED, top}));
  EXPECT_EQ(all[8].event, IPOD_EVENT_ARRIVING);
  EXPECT_EQ(all[8].device->getMountPoint(), path);
}

TEST_F(RealMount, AVolumeReplacedAtItsPathWhileTheScannerIsBusyLeavesBeforeTheNewOneArrives) {
  // The new volume may be on the loop device the old one freed, with the
  // mount table id the old one had: only the kernel's 64-bit mount id (the
  // listing by id) tells the two apart when one reading sees both changes.
  if (!zephlin::linuxplat::kernelListsMounts()) GTEST_SKIP() << "the kernel does not list mounts by id";
  // Another volume's arrival holds the scanner in the listener while the
  // first volume is unmounted and a new one is mounted at its path, so the
  // scanner's next reading finds both changes at once. (The hook is set
  // before the scanner runs: it calls it.)
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{true};
  own.recorded.hook = [&, released](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
    if (e == IPOD_EVENT_ARRIVING && d->getMountPoint() == at("OTHER") && holding.exchange(false)) {
      entered.set_value();
      released.wait_for(std::chrono::seconds(10));
    }
  };
  ASSERT_TRUE(medium->startIPodDetect());
  const QString path = at("SWAP");
  auto old = std::make_unique<testsupport::LoopMount>(path, QStringList{"iPod_Control"});
  MOUNT_OR_SKIP(*old);
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  IIPod* first = events()[0].device;

  testsupport::LoopMount other(at("OTHER"), {"iPod_Control"});
  MOUNT_OR_SKIP(other);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(old->unmount());
  testsupport::LoopMount replacement(path, {"iPod_Control"});
  release.set_value();
  MOUNT_OR_SKIP(replacement);

  ASSERT_TRUE(testsupport::waitUntil([&] {
    IIPod* now = medium->getIPodByMountPoint(path);
    return now && now != first;
  })) << "the new volume at the old one's path never arrived";
  std::vector<RecordedEvent> atPath;
  for (const RecordedEvent& e : events())
    if (e.device->getMountPoint() == path) atPath.push_back(e);
  ASSERT_EQ(atPath.size(), 6u);
  IIPod* second = atPath[4].device;
  EXPECT_EQ(std::vector<RecordedEvent>(atPath.begin() + 2, atPath.end()),
            (std::vector<RecordedEvent>{{IPOD_EVENT_REMOVING, first},
                                        {IPOD_EVENT_REMOVED, first},
                                        {IPOD_EVENT_ARRIVING, second},
                                        {IPOD_EVENT_CONNECTED, second}}));
}

TEST_F(RealMount, ASourceInstalledWhileTheWholeListIsOwedIsReadOnlyWhenItChanges) {
  // A volume's arrival is announced before the scanner reads the whole list
  // it owes after reading the mounts added alone; a source installed then
  // gives whole lists from its first reading on.
  if (!zephlin::linuxplat::kernelListsMounts()) GTEST_SKIP() << "the kernel does not list mounts by id";
  testsupport::TempDir dir;
  dir.mkdir("A/iPod_Control");
  auto installed = std::make_shared<testsupport::FakeVolumeSource>();
  installed->set({dir.path() + "/A"});
  std::atomic<bool> first{true};
  own.recorded.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
    if (e == IPOD_EVENT_ARRIVING && first.exchange(false)) setVolumeSource(installed);
  };
  ASSERT_TRUE(medium->startIPodDetect());
  testsupport::LoopMount volume(at("IPOD"), {"iPod_Control"});
  MOUNT_OR_SKIP(volume);
  ASSERT_TRUE(testsupport::waitUntil([&] { return installed->reads() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int reads = installed->reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(installed->reads(), reads) << "the unchanged list of the installed source is read in every pass";
  setVolumeSource(nullptr);
}

TEST_F(RealMount, AMountMadeEarlierAndAttachedAfterANewerOneArrives) {
  // The new mount API makes a mount before it attaches it, so a mount can
  // appear with an older id than one the scanner has already seen.
  ASSERT_TRUE(medium->startIPodDetect());
  const QString staging = QString("/tmp/zephlin-test-%1-staging").arg(::getpid());
  testsupport::LoopMount early(staging, {"iPod_Control"});
  MOUNT_OR_SKIP(early);
  const int detached = static_cast<int>(
      ::syscall(SYS_open_tree, AT_FDCWD, staging.toUtf8().constData(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
  if (detached < 0) GTEST_SKIP() << "open_tree: " << std::strerror(errno);
  ASSERT_TRUE(early.unmount());  // the detached copy is now the volume's only mount

  testsupport::LoopMount newer(at("NEWER"), {"iPod_Control"});
  MOUNT_OR_SKIP(newer);
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));

  const QByteArray target = at("EARLY").toUtf8();
  QDir().mkpath(at("EARLY"));
  const bool attached = ::syscall(SYS_move_mount, detached, "", AT_FDCWD, target.constData(),
                                  MOVE_MOUNT_F_EMPTY_PATH) == 0;
  const int attachError = errno;
  ::close(detached);
  ASSERT_TRUE(attached) << std::strerror(attachError);
  const bool arrived = testsupport::waitUntil([&] { return medium->getIPodByMountPoint(at("EARLY")) != nullptr; });
  ::umount2(target.constData(), MNT_DETACH);
  EXPECT_TRUE(arrived) << "the volume attached with an older mount id was not seen";
  EXPECT_TRUE(testsupport::waitUntil([&] { return medium->getIPodByMountPoint(at("EARLY")) == nullptr; }));
  QDir().rmdir(at("EARLY"));
}

TEST_F(RealMount, MountsWithoutABlockDeviceAreNotLookedAt) {
  // A hung FUSE server and a network-like tmpfs that even holds an
  // "iPod_Control" folder: neither has a block device behind it.
  HungFuseMount hung(at("hung").toUtf8());
  if (!hung.mounted()) GTEST_SKIP() << "cannot mount FUSE here";
  ScopedMount memory(at("memory").toUtf8(), "zephlin-memory", "tmpfs", 0, "size=64k");
  ASSERT_TRUE(memory.mounted()) << memory.error();
  ASSERT_TRUE(QDir().mkpath(at("memory/iPod_Control")));

  ASSERT_TRUE(medium->startIPodDetect());
  testsupport::LoopMount volume(at("IPOD"), {"iPod_Control"});
  MOUNT_OR_SKIP(volume);
  // A scanner stuck on the hung mount would never get here.
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  const auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].device->getMountPoint(), at("IPOD"));
  medium->stopDetect();  // returns: the thread is not blocked anywhere
}

TEST_F(RealMount, PathsThatAreNotUtf8AreSkippedWithALineNamingEachOne) {
  testsupport::LogCapture log;
  // mount(8) takes its arguments as text; it mounts at where a link with a
  // plain name points, so the mount table holds the raw bytes.
  const QByteArray base = folder.toUtf8();
  ASSERT_TRUE(QDir().mkpath(folder));
  std::vector<std::unique_ptr<testsupport::LoopMount>> volumes;
  for (const char* name : {"caf\xe9", "caf\xe8"}) {
    const QByteArray raw = base + "/" + name;
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    const QByteArray link = base + "/link-" + QByteArray::number(static_cast<int>(volumes.size()));
    ASSERT_EQ(::symlink(raw.constData(), link.constData()), 0);
    volumes.push_back(std::make_unique<testsupport::LoopMount>(QString::fromUtf8(link), QStringList{"iPod_Control"}));
    MOUNT_OR_SKIP(*volumes.back());
  }
  ASSERT_TRUE(medium->startIPodDetect());
  testsupport::LoopMount plain(at("IPOD"), {"iPod_Control"});
  MOUNT_OR_SKIP(plain);
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));

  // Both were seen in passes no later than the plain one, each on its own.
  for (const std::string name : {"caf\\xe9", "caf\\xe8"}) {
    const std::string line = "skipped the iPod volume at " + base.toStdString() + "/" + name +
                             ": its mount path is not UTF-8, so it cannot be named";
    EXPECT_TRUE(log.contains("CHKIPOD", 0, line)) << line;
  }
  EXPECT_EQ(events().size(), 2u);
  medium->stopDetect();
  volumes.clear();
  for (const char* name : {"caf\xe9", "caf\xe8"}) ::rmdir((base + "/" + name).constData());
}

TEST_F(RealMount, StopFromAListenerEndsThePassUnderWay) {
  // Both volumes are there before the scanner starts: its first pass sees both.
  testsupport::LoopMount a(at("A"), {"iPod_Control"});
  MOUNT_OR_SKIP(a);
  testsupport::LoopMount b(at("B"), {"iPod_Control"});
  MOUNT_OR_SKIP(b);
  std::atomic<int> stops{0};
  own.recorded.hook = [&](IPod_Event_Type e, IIPod*) {
    if (e == IPOD_EVENT_ARRIVING && stops++ == 0) medium->stopDetect();
  };
  ASSERT_TRUE(medium->startIPodDetect());
  ASSERT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  // The device under way finishes its arrival; the scanner asks for no other.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].event, IPOD_EVENT_ARRIVING);
  EXPECT_EQ(all[1].event, IPOD_EVENT_CONNECTED);
}

TEST_F(RealMount, AClassicArrivesDescribedByTheLibraryAlone) {
  QFile fixture(testsupport::dataFile("sysinfo/classic_6g.SysInfoExtended.plist"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray description = fixture.readAll();
  setDescribeDiskDevicesOnArrival(true);
  struct Seen {
    QString serial, firmware, family, fileSystem, generationName;
    QList<int> cover;
    QString cover1061;
    uint64_t codecFamily = 0;
    bool codecs = false;
  } seen;
  own.recorded.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e != IPOD_EVENT_CONNECTED) return;
    medium->addIpodToList(d);  // the generation is found through the list
    seen.serial = d->getSerialNum();
    seen.firmware = d->getSoftwareVersion();
    seen.family = d->getFamilyID();
    seen.fileSystem = d->getFileSystem();
    seen.generationName = d->getGenerationName();
    for (const _ArtworkFormat* f : d->getSupportCovrArtworkFmts()) {
      seen.cover << f->formatId;
      if (f->formatId == 1061) seen.cover1061 = QString("%1x%2").arg(f->width).arg(f->height);
    }
    if (sysinfo_extended_t* codecs = diskDeviceCodecs(d)) {
      seen.codecFamily = codecs->familyId;
      seen.codecs = codecs->audioCodecs && codecs->videoCodecs;
      plist_free(codecs->audioCodecs);
      plist_free(codecs->videoCodecs);
      std::free(codecs);
    }
  };
  ASSERT_TRUE(medium->startIPodDetect());
  testsupport::LoopMount volume(at("CLASSIC"), {}, 8, {{"iPod_Control/Device/SysInfoExtended", description}});
  const bool mounted = volume.mounted();
  if (mounted) {
    EXPECT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  }
  medium->stopDetect();  // the hook has run once stopDetect returns
  setDescribeDiskDevicesOnArrival(false);
  MOUNT_OR_SKIP(volume);
  EXPECT_EQ(seen.serial, "8K801EGYYMV");
  EXPECT_EQ(seen.firmware, "1.1.2");
  EXPECT_EQ(seen.family, "11");
  EXPECT_EQ(seen.fileSystem, "FAT32");  // as the device says, though the image is ext2
  EXPECT_EQ(seen.generationName, "iPod classic");
  EXPECT_EQ(seen.cover, (QList<int>{1055, 1060, 1061, 1068}));
  EXPECT_EQ(seen.cover1061, "55x55");
  EXPECT_EQ(seen.codecFamily, 11u);
  EXPECT_TRUE(seen.codecs);
}

TEST_F(RealMount, ALabelledVolumeArrivesNamedSizedAndIdentified) {
  const QByteArray description = testsupport::dataBytes("sysinfo/classic_6g.SysInfoExtended.plist");
  ASSERT_FALSE(description.isEmpty());
  // The library's defaults: the host calls nothing but its getters.
  ASSERT_TRUE(describeDiskDevicesOnArrival());
  struct Seen {
    bool arrived = false;
    QString name, firmware;
    double total = 0, free = 0;
    int generation = 0;
    QList<int> cover;
  } seen;
  // Everything is asked while the device is announced, before any call of
  // the host's but this listener's getters.
  own.recorded.hook = [&](IPod_Event_Type e, IIPod* d) {
    if (e != IPOD_EVENT_ARRIVING) return;
    seen.arrived = true;
    seen.name = d->getName();
    seen.total = d->getUsedTotalSpaceKB();
    seen.free = d->getUsedFreeSpaceKB();
    seen.generation = d->getGeneration();
    seen.firmware = d->getSoftwareVersion();
    for (const _ArtworkFormat* f : d->getSupportCovrArtworkFmts()) seen.cover << f->formatId;
  };
  ASSERT_TRUE(medium->startIPodDetect());
  const QString label = QString::fromUtf8("Sam's iPod \xC3\xA9");
  testsupport::LoopMount volume(at("IPOD"), {}, 8, {{"iPod_Control/Device/SysInfoExtended", description}}, "ext2",
                                label);
  if (volume.mounted()) {
    EXPECT_TRUE(own.recorded.waitForEvent(IPOD_EVENT_CONNECTED));
  }
  medium->stopDetect();  // the hook has run once stopDetect returns
  MOUNT_OR_SKIP(volume);
  ASSERT_TRUE(seen.arrived);
  // Nothing but the test writes to this volume: its figures stay as they are.
  struct statvfs space;
  ASSERT_EQ(::statvfs(volume.path().toUtf8().constData(), &space), 0);
  const double unit = static_cast<double>(space.f_frsize) / 1024;
  EXPECT_EQ(seen.name, label);
  EXPECT_EQ(seen.total, space.f_blocks * unit);
  EXPECT_EQ(seen.free, space.f_bavail * unit);
  EXPECT_GT(seen.free, 0);
  EXPECT_EQ(seen.generation, GEN_CLASSIC_1);
  EXPECT_EQ(seen.firmware, "1.1.2");
  EXPECT_EQ(seen.cover, (QList<int>{1055, 1060, 1061, 1068}));
}

}  // namespace

TEST_F(RealMount, TheListingByIdAndTheTableTextGiveTheSameVolumes) {
  // A volume, a bind of it (no second volume), a bind of a folder inside it
  // (none), a volume hidden under a memory file system mounted on its path
  // (none), and a plain second volume.
  testsupport::LoopMount a(at("A"), {"iPod_Control", "inside"});
  MOUNT_OR_SKIP(a);
  testsupport::LoopMount hidden(at("HIDDEN"), {"iPod_Control"});
  MOUNT_OR_SKIP(hidden);
  testsupport::LoopMount c(at("C"), {"iPod_Control"});
  MOUNT_OR_SKIP(c);
  testsupport::LoopMount d(at("D"), {"iPod_Control"});
  MOUNT_OR_SKIP(d);
  ScopedMount bind(at("A again").toUtf8(), at("A").toUtf8().constData(), nullptr, MS_BIND, nullptr);
  ScopedMount folderBind(at("A inside").toUtf8(), at("A/inside").toUtf8().constData(), nullptr, MS_BIND, nullptr);
  ScopedMount over(at("HIDDEN").toUtf8(), "zephlin-over", "tmpfs", 0, "size=64k");
  ASSERT_TRUE(bind.mounted() && folderBind.mounted() && over.mounted());

  const auto ours = [this](MountListing listing) {
    setMountListing(listing);
    QStringList all, mine;
    get_mounted_volumes(all);
    for (const QString& path : all)
      if (path.startsWith(folder + "/")) mine << path;
    return std::make_pair(all, mine);
  };
  struct Step {
    const char* label;
    std::function<void()> change;
    QStringList expected;
  };
  const QByteArray movedTo = at("D moved").toUtf8();
  const Step steps[] = {
      {"as mounted", [] {}, {at("A"), at("C"), at("D")}},
      {"C unmounted", [&] { ASSERT_TRUE(c.unmount()); }, {at("A"), at("D")}},
      {"HIDDEN uncovered", [&] { over.unmount(); }, {at("A"), at("HIDDEN"), at("D")}},
      // A moved mount keeps its id: the listing by id must see it all the same.
      {"D moved",
       [&] {
         QDir().mkpath(at("D moved"));
         ASSERT_EQ(::mount(at("D").toUtf8().constData(), movedTo.constData(), nullptr, MS_MOVE, nullptr), 0)
             << std::strerror(errno);
       },
       {at("A"), at("HIDDEN"), at("D moved")}},
  };
  // Read by id in turn after each change: the listing by id follows the
  // changes from the readings before.
  setMountListing(MOUNT_LISTING_BY_ID);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    const auto byId = ours(MOUNT_LISTING_BY_ID);
    const auto byText = ours(MOUNT_LISTING_TABLE_TEXT);
    EXPECT_EQ(byId.second, step.expected);
    EXPECT_EQ(byText.second, step.expected);
    EXPECT_EQ(byId.first, byText.first);  // the system's volumes as well
  }
  ::umount2(movedTo.constData(), MNT_DETACH);
  QDir().rmdir(at("D moved"));
  setMountListing(MOUNT_LISTING_AUTOMATIC);
}
