// SPDX-License-Identifier: LGPL-2.1-or-later
// The volume scanner measured as a process, the way a host runs it:
//  1. the manager detects disk-mode devices for a while on an unchanging
//     mount table; the CPU time the process used is read with getrusage;
//     with the wake-ups of every thread but the main one;
//  2. a volume with an "iPod_Control" folder appears and disappears, first
//     through the volume-source seam and then as a real loop mount, and the
//     time from each change to IPOD_EVENT_ARRIVING and to IPOD_EVENT_REMOVED
//     is taken as the listener hears it, beside a bare poll(POLLPRI) waiter
//     on /proc/self/mountinfo woken by the same mounts;
//  3. with 20, 1,000 and 5,000 unrelated bind mounts in the table, for the
//     listing by id (listmount/statmount) and for the table's text
//     (libmount): a pass over a table that just changed beside a plain
//     libmount parse of it (medians of rounds that time both in turn), and
//     mount(2) -> ARRIVING beside a bare poll(POLLPRI) waiter woken by the
//     same mounts;
//  4. churn: with the 5,000 mounts present, an iPod mounted and unmounted in
//     a loop (--churn-seconds, 20): the CPU time of the scanner and its
//     probes, and whether every cycle was heard or coalesced into a correct
//     final state.
//
// As root, the process first enters a mount namespace of its own (a copy of
// the system's table whose changes propagate nowhere), so its mounts are
// seen by no other process. Without root the mounting parts are skipped.
//
// Usage: scanner_cost [--idle-seconds N] [--cycles N] [--scale-cycles N]
//                     [--scale-rounds N] [--churn-seconds N] [--describe 0|1]
#include "thread_switches.h"

#include <zephlin/testing.h>
#include <zephlin/zephlin.h>

#include <supportkit/log.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCpuTargetPercent = 1.0;
constexpr double kLatencyTargetMs = 5.0;
constexpr double kWaiterRatioTarget = 2.0;  // mount(2) -> ARRIVING p99 beside the bare waiter's
constexpr double kParseRatioTarget = 0.2;   // a pass by id over a change at 5,000 mounts beside a libmount parse
constexpr double kChurnCpuTargetPercent = 10.0;  // the scanner while an iPod comes and goes among 5,000 mounts
constexpr auto kEventTimeout = std::chrono::seconds(5);

// Remembers when each event was heard and which device it was about.
class TimingListener : public IPodListener {
 public:
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    const Clock::time_point now = Clock::now();
    // As a host does: a device that finished opening is listed, so that the
    // manager finds it again when its volume goes away.
    if (event == IPOD_EVENT_CONNECTED || event == IPOD_EVENT_OPEN_FAILED)
      if (auto* medium = dynamic_cast<IPodMedium*>(GetIPodMedium())) medium->addIpodToList(device);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_heard.push_back({event, device, now});
    }
    m_changed.notify_all();
  }

  struct Heard {
    IPod_Event_Type event;
    IIPod* device;
    Clock::time_point at;
  };

  // Waits for the first event of one of these kinds that was not yet taken.
  bool take(std::initializer_list<IPod_Event_Type> kinds, Heard& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool found = m_changed.wait_for(lock, kEventTimeout, [&] {
      for (size_t i = 0; i < m_heard.size(); ++i)
        if (std::find(kinds.begin(), kinds.end(), m_heard[i].event) != kinds.end()) {
          out = m_heard[i];
          m_heard.erase(m_heard.begin(), m_heard.begin() + static_cast<long>(i) + 1);
          return true;
        }
      return false;
    });
    return found;
  }

  // How many events of `kind` wait to be taken.
  int count(IPod_Event_Type kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_heard.begin(), m_heard.end(), [kind](const Heard& h) { return h.event == kind; }));
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.clear();
  }
  // Destroys every device heard of as removed, and forgets what was heard.
  void deleteAll(IIPodMedium* medium) {
    std::vector<IIPod*> removed;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Heard& h : m_heard)
        if (h.event == IPOD_EVENT_REMOVED && std::find(removed.begin(), removed.end(), h.device) == removed.end())
          removed.push_back(h.device);
      m_heard.clear();
    }
    for (IIPod* device : removed) medium->deleteIPod(&device);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Heard> m_heard;
};

// A volume source whose list this program sets.
class SettableSource : public VolumeSource {
 public:
  bool changed() override { return m_dirty.exchange(false); }
  QStringList volumes() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volumes;
  }
  void set(const QStringList& volumes) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_volumes = volumes;
    }
    m_dirty = true;
  }

 private:
  std::atomic<bool> m_dirty{true};
  std::mutex m_mutex;
  QStringList m_volumes;
};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> samples) {
  Percentiles p;
  if (samples.empty()) return p;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  p.p50 = samples[n / 2];
  p.p99 = samples[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
  p.max = samples.back();
  return p;
}

struct Latencies {
  std::vector<double> arriving;
  std::vector<double> removed;
  std::vector<double> change;  // how long the change itself took (mount(2), umount(2))
  std::string failure;
};

void printRow(const char* what, const std::vector<double>& samples, bool withTarget) {
  const Percentiles p = percentiles(samples);
  std::printf("%-36s %9.3f ms %9.3f ms %9.3f ms", what, p.p50, p.p99, p.max);
  if (withTarget) std::printf("   %s (p99 < %.0f ms)", p.p99 < kLatencyTargetMs ? "ok" : "MISS", kLatencyTargetMs);
  std::printf("\n");
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time of the calling thread alone.
double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One mount-and-unmount cycle driven by `appear` and `disappear`, which make
// the change and give the moment it began; the device of each arrival is
// destroyed after its removal, as a host does.
template <typename Appear, typename Disappear>
void measureCycles(int cycles, TimingListener& listener, IIPodMedium* medium, Appear appear, Disappear disappear,
                   Latencies& out) {
  for (int i = 0; i < cycles; ++i) {
    TimingListener::Heard heard{};
    Clock::time_point changedAt, changeDone;
    if (!appear(changedAt, changeDone)) {
      out.failure = "could not make the volume appear";
      return;
    }
    out.change.push_back(milliseconds(changeDone - changedAt));
    if (!listener.take({IPOD_EVENT_ARRIVING}, heard)) {
      out.failure = "no IPOD_EVENT_ARRIVING";
      return;
    }
    out.arriving.push_back(milliseconds(heard.at - changedAt));
    IIPod* device = heard.device;
    // The device is opened right after its arrival; wait for that to finish.
    if (!listener.take({IPOD_EVENT_CONNECTED, IPOD_EVENT_OPEN_FAILED}, heard)) {
      out.failure = "the device was not opened";
      return;
    }
    if (!disappear(changedAt, changeDone)) {
      out.failure = "could not make the volume disappear";
      return;
    }
    out.change.push_back(milliseconds(changeDone - changedAt));
    if (!listener.take({IPOD_EVENT_REMOVED}, heard)) {
      out.failure = "no IPOD_EVENT_REMOVED";
      return;
    }
    out.removed.push_back(milliseconds(heard.at - changedAt));
    medium->deleteIPod(&device);
  }
}

bool run(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  const int status = ::pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (output) *output = text;
  return status == 0;
}

bool kernelHas(const std::string& fs) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line))
    if (line.size() >= fs.size() && line.compare(line.size() - fs.size(), fs.size(), fs) == 0) return true;
  return false;
}

// A real classic's description, which the iPod volumes here hold as real
// iPods do: the library reads it before ARRIVING (and asks no SCSI device).
QString classicDescription() {
  return QString::fromUtf8(ZEPHLIN_BENCH_DATA_DIR) + "/sysinfo/classic_6g.SysInfoExtended.plist";
}

// A small file system image with an "iPod_Control" folder, attached to a loop
// device, mounted and unmounted with the system calls themselves so that the
// moment of each change is known. Cleans up whatever it set up.
class LoopVolume {
 public:
  explicit LoopVolume(const std::string& mountPoint) : m_mountPoint(mountPoint) { m_ready = setUp(); }
  ~LoopVolume() {
    if (m_mounted) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    if (!m_loop.empty() && m_loop.compare(0, 5, "/dev/") == 0) run("losetup -d " + m_loop);
    if (!m_image.empty()) std::remove(m_image.c_str());
    QDir().rmdir(QString::fromStdString(m_mountPoint));
  }

  bool ready() const { return m_ready; }
  const std::string& skipReason() const { return m_skipReason; }

  bool mount(Clock::time_point& began, Clock::time_point& done) {
    began = Clock::now();
    m_mounted = ::mount(m_loop.c_str(), m_mountPoint.c_str(), m_fsType.c_str(), 0, nullptr) == 0;
    done = Clock::now();
    return m_mounted;
  }
  bool unmount(Clock::time_point& began, Clock::time_point& done) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      began = Clock::now();
      if (::umount2(m_mountPoint.c_str(), 0) == 0) {
        done = Clock::now();
        m_mounted = false;
        return true;
      }
      if (errno != EBUSY) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  bool setUp() {
    if (::geteuid() != 0) return fail("mounting a loop device needs root");
    m_fsType = kernelHas("vfat") ? "vfat" : kernelHas("ext2") ? "ext2" : "";
    if (m_fsType.empty()) return fail("the kernel has neither FAT nor ext2");
    m_image = "/tmp/zephlin-scanner-cost-" + std::to_string(::getpid()) + ".img";
    std::string out;
    if (!run("truncate -s 8M " + m_image, &out)) return fail("cannot create the image: " + out);
    const std::string mkfs =
        m_fsType == "vfat" ? "mkfs.vfat -n IPOD " + m_image : "mkfs.ext2 -q -F -L IPOD " + m_image;
    if (!run(mkfs, &out)) return fail("mkfs failed: " + out);
    std::string loop;
    if (!run("losetup --find --show " + m_image, &loop)) return fail("losetup failed: " + loop);
    m_loop = loop;
    // The folder is made on a staging mount outside the watched folders, so
    // the volume is complete from the scanner's first look at it.
    const std::string staging = "/tmp/zephlin-scanner-cost-staging-" + std::to_string(::getpid());
    QDir().mkpath(QString::fromStdString(staging));
    const bool staged = ::mount(m_loop.c_str(), staging.c_str(), m_fsType.c_str(), 0, nullptr) == 0;
    const std::string why = std::strerror(errno);
    if (staged) {
      QDir().mkpath(QString::fromStdString(staging + "/iPod_Control/Device"));
      QFile::copy(classicDescription(), QString::fromStdString(staging + "/iPod_Control/Device/SysInfoExtended"));
      ::umount2(staging.c_str(), 0);
    }
    QDir().rmdir(QString::fromStdString(staging));
    if (!staged) return fail("mount failed: " + why);
    QDir().mkpath(QString::fromStdString(m_mountPoint));
    return true;
  }
  bool fail(const std::string& reason) {
    m_skipReason = reason;
    return false;
  }

  std::string m_mountPoint, m_fsType, m_image, m_loop, m_skipReason;
  bool m_ready = false;
  bool m_mounted = false;
};

// The least a watcher of the mount table can do: a thread asleep in
// poll(POLLPRI) on /proc/self/mountinfo that notes when it wakes.
class MountinfoWaiter {
 public:
  MountinfoWaiter() {
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_fd >= 0 && m_stop >= 0) m_thread = std::thread([this] { run(); });
  }
  ~MountinfoWaiter() {
    if (m_thread.joinable()) {
      const uint64_t one = 1;
      if (::write(m_stop, &one, sizeof one) < 0) {}
      m_thread.join();
    }
    if (m_fd >= 0) ::close(m_fd);
    if (m_stop >= 0) ::close(m_stop);
  }
  // The first wake-up at or after `t` and before `until`, as milliseconds
  // after `t`; negative when there is none.
  double firstAfter(Clock::time_point t, Clock::time_point until) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Clock::time_point w : m_wakes)
      if (w >= t && w < until) return milliseconds(w - t);
    return -1;
  }

 private:
  void run() {
    pollfd fds[2] = {{m_fd, POLLPRI, 0}, {m_stop, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const Clock::time_point now = Clock::now();
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLPRI | POLLERR)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakes.push_back(now);
      }
    }
  }

  int m_fd = -1, m_stop = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<Clock::time_point> m_wakes;
};

// Moves the process into a mount namespace of its own whose mounts
// propagate nowhere, so that its loop and bind mounts touch no one else.
// Only possible while the process has one thread: called first in main.
bool enterOwnMountNamespace() {
  if (::geteuid() != 0) return false;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Microseconds per call of `work`, the median of `reps` calls, each after
// `before` (which is not timed).
template <typename Before, typename Work>
double medianMicros(int reps, Before before, Work work) {
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    before();
    const Clock::time_point start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return percentiles(samples).p50;
}

int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ownNamespace = enterOwnMountNamespace();
  const int idleSeconds = argument(argc, argv, "--idle-seconds", 10);
  const int cycles = argument(argc, argv, "--cycles", 100);
  // --describe 0: devices announced without reading their description, so
  // the rows show the scanner's own path alone.
  setDescribeDiskDevicesOnArrival(argument(argc, argv, "--describe", 1) != 0);
  supportkit::setLogThreshold(0);
  supportkit::setLogSink([](const char*, int, const char*) {});

  Initialize_Corvane();
  IIPodMedium* medium = GetIPodMedium();
  TimingListener listener;
  medium->registerIPodListener(&listener);

  // 1. Idle cost on the system's own, unchanging mount table.
  setVolumeSource(nullptr);
  medium->startIPodDetect();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // first reading of the table
  const double cpuBefore = cpuSeconds();
  const long switchesBefore = bench::otherThreadSwitches();
  const Clock::time_point idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const long wakes = bench::otherThreadSwitches() - switchesBefore;
  const double percent = 100.0 * cpu / wall;
  std::printf("scanner idle for %.1f s on an unchanging mount table\n", wall);
  std::printf("  CPU time %.1f ms = %.3f%% of one core, %s (target < %.0f%%)\n", cpu * 1e3, percent,
              percent < kCpuTargetPercent ? "ok" : "MISS", kCpuTargetPercent);
  std::printf("  library threads woke %ld times = %.2f wake-ups per second, %s (target 0)\n\n", wakes, wakes / wall,
              wakes == 0 ? "ok" : "MISS");

  // 2a. Through the seam: a folder that holds "iPod_Control" comes and goes.
  int status = percent < kCpuTargetPercent && wakes == 0 ? 0 : 1;
  std::printf("%-36s %12s %12s %12s\n", "latency over cycles", "p50", "p99", "max");
  {
    QTemporaryDir folder;
    const QString volume = folder.path() + "/IPOD";
    QDir().mkpath(volume + "/iPod_Control/Device");
    QFile::copy(classicDescription(), volume + "/iPod_Control/Device/SysInfoExtended");
    auto source = std::make_shared<SettableSource>();
    setVolumeSource(source);
    Latencies seam;
    measureCycles(
        cycles, listener, medium,
        [&](Clock::time_point& began, Clock::time_point& done) {
          began = Clock::now();
          source->set({volume});
          done = began;
          return true;
        },
        [&](Clock::time_point& began, Clock::time_point& done) {
          began = Clock::now();
          source->set({});
          done = began;
          return true;
        },
        seam);
    printRow("seam: change -> ARRIVING", seam.arriving, true);
    printRow("seam: change -> REMOVED", seam.removed, true);
    if (!seam.failure.empty()) std::printf("  seam cycles stopped: %s\n", seam.failure.c_str());
    if (!seam.failure.empty() || percentiles(seam.arriving).p99 >= kLatencyTargetMs ||
        percentiles(seam.removed).p99 >= kLatencyTargetMs)
      status = 1;
    setVolumeSource(nullptr);
  }

  // 2b. A real loop mount under /run/media, seen through the system's table.
  {
    LoopVolume loop("/run/media/zephlin-scanner-cost-" + std::to_string(::getpid()));
    if (!loop.ready()) {
      std::printf("loop mount skipped: %s\n", loop.skipReason().c_str());
    } else {
      Latencies real;
      std::vector<Clock::time_point> mounts;
      std::vector<double> waiter;
      {
        MountinfoWaiter bare;
        measureCycles(
            cycles, listener, medium,
            [&](Clock::time_point& began, Clock::time_point& done) {
              const bool mounted = loop.mount(began, done);
              mounts.push_back(began);
              return mounted;
            },
            [&](Clock::time_point& began, Clock::time_point& done) { return loop.unmount(began, done); }, real);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (size_t i = 0; i < mounts.size(); ++i) {
          const double ms = bare.firstAfter(mounts[i], i + 1 < mounts.size() ? mounts[i + 1] : Clock::now());
          if (ms >= 0) waiter.push_back(ms);
        }
      }
      // Measured from before the call, which itself takes most of the time on
      // a busy machine: the target is the bare waiter's latency in the same run.
      printRow("loop: mount(2) -> ARRIVING", real.arriving, false);
      printRow("loop: mount(2) -> bare poll waiter", waiter, false);
      printRow("loop: umount(2) -> REMOVED", real.removed, true);
      printRow("loop: the system call itself", real.change, false);
      const double limit = percentiles(waiter).p99;
      const double ratio = limit > 0 ? percentiles(real.arriving).p99 / limit : 0;
      std::printf("%-36s %9.2fx   %s (<= %.1fx the bare waiter's p99)\n", "loop: ARRIVING p99 / waiter p99", ratio,
                  limit > 0 && ratio <= kWaiterRatioTarget ? "ok" : "MISS", kWaiterRatioTarget);
      if (limit <= 0 || ratio > kWaiterRatioTarget) status = 1;
      if (!real.failure.empty()) std::printf("  loop cycles stopped: %s\n", real.failure.c_str());
      if (!real.failure.empty() || percentiles(real.removed).p99 >= kLatencyTargetMs)
        status = 1;
    }
  }

  // 3. The size of the mount table, in a namespace of this process's own.
  if (!ownNamespace) {
    std::printf("\nmount-table scale skipped: %s\n",
                ::geteuid() != 0 ? "bind mounts need root" : "no mount namespace of its own could be made");
  } else {
    const int scaleCycles = argument(argc, argv, "--scale-cycles", 20);
    const int scaleRounds = std::max(1, argument(argc, argv, "--scale-rounds", 101));
    const std::string base = "/tmp/zephlin-bench-ns-" + std::to_string(::getpid());
    const std::string source = base + "/source";
    ::mkdir(base.c_str(), 0700);
    ::mkdir(source.c_str(), 0700);
    std::vector<std::string> bound;
    LoopVolume loop("/run/media/zephlin-scanner-scale-" + std::to_string(::getpid()));
    std::printf("\n%-8s %-8s %8s %12s %14s %8s %12s %12s %12s %8s\n", "mounts", "listing", "lines", "pass",
                "libmount parse", "ratio", "ARRIVING p50", "ARRIVING p99", "waiter p99", "ratio");
    // One more bind mount made and taken away before each timed pass: the
    // pass reads a table that really changed, as after a mount.
    const std::string churn = base + "/churn";
    ::mkdir(churn.c_str(), 0700);
    bool churnMounted = false;
    const auto changeTable = [&] {
      if (churnMounted)
        ::umount2(churn.c_str(), MNT_DETACH);
      else
        ::mount(source.c_str(), churn.c_str(), nullptr, MS_BIND, nullptr);
      churnMounted = !churnMounted;
    };
    for (int size : {20, 1000, 5000}) {
      while (static_cast<int>(bound.size()) < size) {
        const std::string at = base + "/m" + std::to_string(bound.size());
        ::mkdir(at.c_str(), 0700);
        if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) break;
        bound.push_back(at);
      }
      if (static_cast<int>(bound.size()) < size) {
        std::printf("  could not make %d bind mounts: %s\n", size, std::strerror(errno));
        status = 1;
        break;
      }
      int lines = 0;
      {
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        while (std::getline(in, line)) ++lines;
      }
      for (const MountListing listing : {MOUNT_LISTING_BY_ID, MOUNT_LISTING_TABLE_TEXT}) {
        const bool byId = listing == MOUNT_LISTING_BY_ID;
        setMountListing(listing);
        // No scanner runs while a pass is timed: it would take the change first.
        medium->stopDetect();
        const auto pass = [] {
          QStringList volumes;
          get_mounted_volumes(volumes);
        };
        const auto parse = [] {
          libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
          mnt_unref_table(table);
        };
        pass();  // the listing by id learns the table once
        // The pass and the parse are timed in turn, each after a change, the
        // order swapped every round so that neither always runs first.
        std::vector<double> passSamples, parseSamples;
        for (int round = 0; round < scaleRounds; ++round)
          for (int turn = 0; turn < 2; ++turn) {
            const bool timePass = (turn == 0) == (round % 2 == 0);
            changeTable();
            const Clock::time_point start = Clock::now();
            if (timePass)
              pass();
            else
              parse();
            (timePass ? passSamples : parseSamples)
                .push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          }
        const double passMicros = percentiles(passSamples).p50;
        const double parseMicros = percentiles(parseSamples).p50;
        Latencies arrival;
        std::vector<double> waiter;
        if (loop.ready()) {
          medium->startIPodDetect();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::vector<Clock::time_point> mounts;
          MountinfoWaiter bare;
          measureCycles(
              scaleCycles, listener, medium,
              [&](Clock::time_point& began, Clock::time_point& done) {
                const bool mounted = loop.mount(began, done);
                mounts.push_back(began);
                return mounted;
              },
              [&](Clock::time_point& began, Clock::time_point& done) { return loop.unmount(began, done); }, arrival);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          for (size_t i = 0; i < mounts.size(); ++i) {
            const double ms = bare.firstAfter(mounts[i], i + 1 < mounts.size() ? mounts[i + 1] : Clock::now());
            if (ms >= 0) waiter.push_back(ms);
          }
        }
        const double ratio = passMicros / parseMicros;
        const Percentiles p = percentiles(arrival.arriving);
        const double waiterP99 = percentiles(waiter).p99;
        const double waiterRatio = waiterP99 > 0 ? p.p99 / waiterP99 : 0;
        std::printf("%-8d %-8s %8d %9.1f us %11.1f us %7.2fx %9.3f ms %9.3f ms %9.3f ms %7.2fx", size,
                    byId ? "by id" : "text", lines, passMicros, parseMicros, ratio, p.p50, p.p99, waiterP99,
                    waiterRatio);
        if (byId) {
          const bool waiterOk = waiterP99 > 0 && waiterRatio <= kWaiterRatioTarget;
          std::printf("   ARRIVING %s (<= %.1fx the waiter)", waiterOk ? "ok" : "MISS", kWaiterRatioTarget);
          if (!waiterOk) status = 1;
          if (size == 5000) {
            std::printf(", pass %s (<= %.2fx the parse)", ratio <= kParseRatioTarget ? "ok" : "MISS", kParseRatioTarget);
            if (ratio > kParseRatioTarget) status = 1;
          }
        }
        std::printf("\n");
        if (!arrival.failure.empty()) {
          std::printf("  cycles stopped: %s\n", arrival.failure.c_str());
          status = 1;
        }
      }
    }
    if (churnMounted) ::umount2(churn.c_str(), MNT_DETACH);
    ::rmdir(churn.c_str());
    setMountListing(MOUNT_LISTING_AUTOMATIC);

    // 4. Churn: with the 5,000 mounts present, one iPod mounted and unmounted
    //    as fast as the system calls go for a while; the CPU time of every
    //    thread but this one (the scanner and its probes), and whether the
    //    scanner's events end in the right state: each cycle heard, or
    //    coalesced with the next, and no device left once the volume is gone.
    if (loop.ready() && static_cast<int>(bound.size()) >= 5000) {
      const int churnSeconds = argument(argc, argv, "--churn-seconds", 20);
      listener.clear();
      medium->startIPodDetect();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const double processBefore = cpuSeconds();
      const double mineBefore = threadCpuSeconds();
      const Clock::time_point start = Clock::now();
      int cyclesDone = 0;
      while (Clock::now() - start < std::chrono::seconds(churnSeconds)) {
        Clock::time_point a, b;
        if (!loop.mount(a, b) || !loop.unmount(a, b)) break;
        ++cyclesDone;
      }
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last change is heard
      const double others = (cpuSeconds() - processBefore) - (threadCpuSeconds() - mineBefore);
      const double percent = 100.0 * others / wall;
      const int arrived = listener.count(IPOD_EVENT_ARRIVING);
      const int removed = listener.count(IPOD_EVENT_REMOVED);
      const bool settled = arrived == removed && arrived <= cyclesDone && medium->getIPodCount() == 0;
      // And the scanner still answers a plain mount at once afterwards.
      Latencies after;
      measureCycles(
          1, listener, medium, [&](Clock::time_point& x, Clock::time_point& y) { return loop.mount(x, y); },
          [&](Clock::time_point& x, Clock::time_point& y) { return loop.unmount(x, y); }, after);
      std::printf("\nchurn at 5,000 mounts for %.1f s: %d mount/unmount cycles, %d heard (%d coalesced)\n", wall,
                  cyclesDone, arrived, cyclesDone - arrived);
      std::printf("  scanner CPU %.1f%% of one core, %s (target < %.0f%%); final state %s; a mount after it %s\n",
                  percent, percent < kChurnCpuTargetPercent ? "ok" : "MISS", kChurnCpuTargetPercent,
                  settled ? "correct" : "WRONG", after.failure.empty() ? "arrives" : after.failure.c_str());
      if (percent >= kChurnCpuTargetPercent || !settled || !after.failure.empty()) status = 1;
      listener.deleteAll(medium);
    }
    medium->stopDetect();
    for (const std::string& at : bound) {
      ::umount2(at.c_str(), MNT_DETACH);
      ::rmdir(at.c_str());
    }
    ::rmdir(source.c_str());
    ::rmdir(base.c_str());
  }

  medium->unregisterIPodListener(&listener);
  Uninitialize_Corvane();
  return status;
}
