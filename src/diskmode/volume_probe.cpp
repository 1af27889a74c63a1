// SPDX-License-Identifier: LGPL-2.1-or-later
// One volume's test on a detached thread: the stat of "iPod_Control" and the
// reading of the description, the two file-system calls of an arrival.
#include "diskmode/volume_probe.h"

#include "diskmode/probe_threads.h"

#include <sys/stat.h>
#include <time.h>

constexpr std::chrono::seconds VolumeProbe::kCheckBound;
constexpr std::chrono::seconds VolumeProbe::kDescribeBound;

std::chrono::nanoseconds threadCpuTime() {
  timespec used {};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

VolumeProbe::VolumeProbe(const QByteArray& bytes, const QString& path, bool describe, std::function<void()> progress)
    : m_bytes(bytes), m_path(path), m_describe(describe), m_progress(std::move(progress)) {
  zephlin::MutexLock lock(m_mutex);
  m_deadline = std::chrono::steady_clock::now() + kCheckBound;
}

std::shared_ptr<VolumeProbe> VolumeProbe::start(const QByteArray& bytes, const QString& path, bool describe,
                                                std::function<void()> progress) {
  auto probe = std::make_shared<VolumeProbe>(bytes, path, describe, std::move(progress));
  // The thread's own reference, handed over with the job.
  if (!probethreads::run([probe] { run(probe); })) return nullptr;
  return probe;
}

void VolumeProbe::enter(Stage stage, std::chrono::seconds bound) {
  zephlin::MutexLock lock(m_mutex);
  m_stage = stage;
  m_deadline = std::chrono::steady_clock::now() + bound;
}

void VolumeProbe::run(const std::shared_ptr<VolumeProbe>& probe) {
  // The thread runs other probes before and after this one.
  const std::chrono::nanoseconds startedAt = threadCpuTime();
  const QByteArray marker = probe->m_bytes + "/" + "iPod_Control";
  struct stat st;
  const bool found = ::stat(marker.constData(), &st) == 0;
  {
    zephlin::MutexLock lock(probe->m_mutex);
    probe->m_isIPod = found;
  }
  if (found && probe->m_describe && !probe->m_path.isEmpty()) {
    probe->enter(Stage::Describing, kDescribeBound);
    DiskDescription description = readDiskDescription(probe->m_path);
    zephlin::MutexLock lock(probe->m_mutex);
    probe->m_description = std::move(description);
    probe->m_described = true;
  }
  {
    const std::chrono::nanoseconds used = threadCpuTime() - startedAt;
    zephlin::MutexLock lock(probe->m_mutex);
    probe->m_cpuTime = used;
  }
  probe->enter(Stage::Done, std::chrono::seconds(0));
  // Only the end wakes the scanner: the deadline of the description is
  // later than that of the test, and a scanner that wakes at the earlier
  // one reads the later one then.
  if (probe->m_progress) probe->m_progress();
}

std::chrono::nanoseconds VolumeProbe::cpuTime() const {
  zephlin::MutexLock lock(m_mutex);
  return m_cpuTime;
}

VolumeProbe::Stage VolumeProbe::stage() const {
  zephlin::MutexLock lock(m_mutex);
  return m_stage;
}

std::chrono::steady_clock::time_point VolumeProbe::deadline() const {
  zephlin::MutexLock lock(m_mutex);
  return m_deadline;
}

bool VolumeProbe::isIPod() const {
  zephlin::MutexLock lock(m_mutex);
  return m_isIPod;
}

bool VolumeProbe::described() const {
  zephlin::MutexLock lock(m_mutex);
  return m_described;
}

DiskDescription VolumeProbe::takeDescription() {
  DiskDescription out;
  zephlin::MutexLock lock(m_mutex);
  std::swap(out, m_description);
  return out;
}
