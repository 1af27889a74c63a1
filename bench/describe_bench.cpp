// SPDX-License-Identifier: LGPL-2.1-or-later
// Describing a disk-mode iPod from its volume: readDiskDescription of folders
// holding the real classic's, nano's and shuffle's SysInfoExtended files
// (the SCSI step off). Baseline: reading each file once and one libplist
// parse of it, the least any reader of the description does.
#include "ratio_reporter.h"

#include <zephlin/disk_description.h>

#include <plist/plist.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const bool kTarget = bench::declareTarget("describe_volume", 1.2);

const char* const kFixtures[] = {"classic_6g.SysInfoExtended.plist", "nano_7g.SysInfoExtended.plist",
                                 "shuffle_4g.SysInfoExtended.plist"};

// One folder per device, laid out as its volume is.
struct Volumes {
  QTemporaryDir dir;
  std::vector<QString> roots;
  std::vector<std::string> files;
  size_t bytes = 0;
  Volumes() {
    for (const char* name : kFixtures) {
      QFile in(QString(ZEPHLIN_BENCH_DATA_DIR "/sysinfo/") + name);
      if (!in.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = in.readAll();
      const QString root = dir.path() + "/" + name;
      QDir().mkpath(root + "/iPod_Control/Device");
      QFile out(root + "/iPod_Control/Device/SysInfoExtended");
      if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) continue;
      roots.push_back(root);
      files.push_back((root + "/iPod_Control/Device/SysInfoExtended").toStdString());
      bytes += static_cast<size_t>(text.size());
    }
  }
};

const Volumes& volumes() {
  static const Volumes v;
  return v;
}

void describe_volume(benchmark::State& state) {
  const Volumes& v = volumes();
  for (auto _ : state) {
    for (const QString& root : v.roots) {
      DiskDescription d = readDiskDescription(root, DISK_DESCRIPTION_NO_SCSI);
      benchmark::DoNotOptimize(d);
    }
  }
  if (v.roots.size() != 3 || !readDiskDescription(v.roots[0], DISK_DESCRIPTION_NO_SCSI).found())
    state.SkipWithError("the description files were not found");
  state.counters["bytes"] = static_cast<double>(v.bytes);
}

void describe_volume_baseline(benchmark::State& state) {
  const Volumes& v = volumes();
  std::string text;
  for (auto _ : state) {
    for (const std::string& path : v.files) {
      text.clear();
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char buffer[16384];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
      plist_t root = nullptr;
      plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
      benchmark::DoNotOptimize(root);
      plist_free(root);
    }
  }
  state.counters["bytes"] = static_cast<double>(v.bytes);
}

}  // namespace

BENCHMARK(describe_volume);
BENCHMARK(describe_volume_baseline);
