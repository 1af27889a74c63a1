// SPDX-License-Identifier: LGPL-2.1-or-later
// The volume scanner measured as a process, the way a host runs it:
//  1. the manager detects disk-mode devices for a while on an unchanging
//     mount table; the CPU time the process used is read with getrusage;
//  2. a volume with an "iPod_Control" folder appears and disappears, first
//     through the volume-source seam and then as a real loop mount, and the
//     time from each change to IPOD_EVENT_ARRIVING and to IPOD_EVENT_REMOVED
//     is taken as the listener hears it.
//
// Usage: scanner_cost [--idle-seconds N] [--cycles N]
#include <zephlin/volume_source.h>
#include <zephlin/zephlin.h>

#include <supportkit/log.h>

#include <QDir>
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

#include <errno.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCpuTargetPercent = 1.0;
constexpr double kLatencyTargetMs = 5.0;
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

long contextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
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
      QDir().mkpath(QString::fromStdString(staging + "/iPod_Control"));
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

int argument(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argument(argc, argv, "--idle-seconds", 10);
  const int cycles = argument(argc, argv, "--cycles", 100);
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
  const long switchesBefore = contextSwitches();
  const Clock::time_point idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const double wakeups = (contextSwitches() - switchesBefore) / wall;
  const double percent = 100.0 * cpu / wall;
  std::printf("scanner idle for %.1f s on an unchanging mount table\n", wall);
  std::printf("  CPU time %.1f ms = %.3f%% of one core, %s (target < %.0f%%); %.0f thread wake-ups per second\n\n",
              cpu * 1e3, percent, percent < kCpuTargetPercent ? "ok" : "MISS", kCpuTargetPercent, wakeups);

  // 2a. Through the seam: a folder that holds "iPod_Control" comes and goes.
  int status = percent < kCpuTargetPercent ? 0 : 1;
  std::printf("%-36s %12s %12s %12s\n", "latency over cycles", "p50", "p99", "max");
  {
    QTemporaryDir folder;
    const QString volume = folder.path() + "/IPOD";
    QDir().mkpath(volume + "/iPod_Control");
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
      measureCycles(
          cycles, listener, medium,
          [&](Clock::time_point& began, Clock::time_point& done) { return loop.mount(began, done); },
          [&](Clock::time_point& began, Clock::time_point& done) { return loop.unmount(began, done); }, real);
      printRow("loop: mount(2) -> ARRIVING", real.arriving, true);
      printRow("loop: umount(2) -> REMOVED", real.removed, true);
      printRow("loop: the system call itself", real.change, false);
      if (!real.failure.empty()) std::printf("  loop cycles stopped: %s\n", real.failure.c_str());
      if (!real.failure.empty() || percentiles(real.arriving).p99 >= kLatencyTargetMs ||
          percentiles(real.removed).p99 >= kLatencyTargetMs)
        status = 1;
    }
  }

  medium->unregisterIPodListener(&listener);
  Uninitialize_Corvane();
  return status;
}
