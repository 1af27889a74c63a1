// SPDX-License-Identifier: LGPL-2.1-or-later
// Describing a folder the volume scanner does not list (readDiskDescription,
// the SCSI step off, of a folder holding the classic's SysInfoExtended) as
// the mount table grows: with the table as it is, then with 5,000 bind
// mounts more, then as it was again. The folder's file system is asked of
// the kernel for its one mount, so the cost must not follow the table.
// Needs root: it enters a mount namespace of its own (a private copy of the
// system's table), so no other process sees its mounts.
#include <zephlin/disk_description.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.2;  // at 5,000 mounts beside the table as it is
constexpr int kAdded = 5000;

int tableLines() {
  std::ifstream in("/proc/self/mountinfo");
  int lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

// Microseconds per description, the median of `rounds` rounds of 20.
double describeMicros(const QString& folder, int rounds) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 20; ++i) {
      const DiskDescription d = readDiskDescription(folder, DISK_DESCRIPTION_NO_SCSI);
      if (!d.found()) return -1;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 20);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::printf("describe_outside_folder skipped: %s\n",
                ::geteuid() != 0 ? "bind mounts need root" : "no mount namespace of its own could be made");
    return 0;
  }
  // Everything lives on a tmpfs of this namespace: the folder described,
  // and the folders the binds are mounted on.
  const std::string base = "/tmp/zephlin-describe-cost-" + std::to_string(::getpid());
  ::mkdir(base.c_str(), 0700);
  if (::mount("zephlin-describe-cost", base.c_str(), "tmpfs", 0, "size=16m") != 0) {
    std::printf("describe_outside_folder: cannot mount a tmpfs: %s\n", std::strerror(errno));
    return 1;
  }
  const QString folder = QString::fromStdString(base) + "/IPOD";
  QDir().mkpath(folder + "/iPod_Control/Device");
  QFile::copy(ZEPHLIN_BENCH_DATA_DIR "/sysinfo/classic_6g.SysInfoExtended.plist",
              folder + "/iPod_Control/Device/SysInfoExtended");
  const std::string binds = base + "/binds";
  const std::string source = base + "/source";
  ::mkdir(source.c_str(), 0700);
  ::mkdir(binds.c_str(), 0700);

  const int smallLines = tableLines();
  const double before = describeMicros(folder, rounds);
  if (before < 0) {
    std::printf("describe_outside_folder: the folder gave no description\n");
    return 1;
  }
  // The binds are mounted on a tmpfs of their own, so one lazy unmount
  // takes them all away again.
  ::mount("zephlin-describe-binds", binds.c_str(), "tmpfs", 0, "size=16m");
  int made = 0;
  for (; made < kAdded; ++made) {
    const std::string at = binds + "/m" + std::to_string(made);
    ::mkdir(at.c_str(), 0700);
    if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) break;
  }
  const int largeLines = tableLines();
  readDiskDescription(folder, DISK_DESCRIPTION_NO_SCSI);  // the first look after the change is not timed
  const double large = describeMicros(folder, rounds);
  ::umount2(binds.c_str(), MNT_DETACH);
  readDiskDescription(folder, DISK_DESCRIPTION_NO_SCSI);
  const double after = describeMicros(folder, rounds);
  ::umount2(base.c_str(), MNT_DETACH);
  ::rmdir(base.c_str());

  const double small = (before + after) / 2;
  const double ratio = large / small;
  std::printf("%-34s %8s %12s %8s %8s\n", "operation", "lines", "describe", "ratio", "target");
  std::printf("%-34s %8d %9.1f us %8s %8s\n", "describe_outside_folder (before)", smallLines, before, "", "");
  std::printf("%-34s %8d %9.1f us %8s %8s\n", "describe_outside_folder (after)", smallLines, after, "", "");
  std::printf("%-34s %8d %9.1f us %7.2fx %4s %.1fx\n", "describe_outside_folder", largeLines, large, ratio,
              ratio <= kTarget ? "" : "MISS", kTarget);
  if (made < kAdded) std::printf("  only %d of %d bind mounts could be made\n", made, kAdded);
  return ratio <= kTarget && made == kAdded ? 0 : 1;
}
