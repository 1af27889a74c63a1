// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/disk_description.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The test of one newly mounted volume, run on a probe thread (probethreads)
// so that a volume whose file system does not answer holds up nothing else:
// whether "iPod_Control" is at its top and, when asked, the device's
// description (readDiskDescription). The scanner starts one probe per new
// volume and looks at it after each pass; it never waits for one.
//
// Ownership: the probe's thread holds a reference to the probe, as the
// scanner does, so a thread stuck in the kernel for ever is simply left
// behind (never joined) and whatever it writes when it finally returns
// lands in memory it still owns. The thread touches nothing else of the
// scanner's: its one way back is `progress`, a copy of which it owns.
// The calling thread's processor time so far.
std::chrono::nanoseconds threadCpuTime();

class VolumeProbe {
 public:
  enum class Stage {
    Checking,    // looking for "iPod_Control"
    Describing,  // it is there; reading the description
    Done,
  };

  // How long each stage may take before the scanner gives the volume up.
  // The description includes the SCSI query of a volume without a usable
  // SysInfoExtended.
  static constexpr std::chrono::seconds kCheckBound{5};
  static constexpr std::chrono::seconds kDescribeBound{10};

  // Starts testing the volume mounted at `bytes` (`path` is its text, empty
  // when the bytes are not UTF-8: such a volume is checked, never
  // described). `progress` runs on the probe's thread once it is Done; it
  // must be cheap, and it may run after the caller is gone. Null when no
  // thread could be started.
  static std::shared_ptr<VolumeProbe> start(const QByteArray& bytes, const QString& path, bool describe,
                                            std::function<void()> progress);

  Stage stage() const;
  // When the current stage runs past its bound (meaningless once Done).
  std::chrono::steady_clock::time_point deadline() const;
  // Once Done: whether the volume holds "iPod_Control" (a folder or any
  // other file of that name).
  bool isIPod() const;
  // Once Done: whether a description was read; the description itself is
  // handed over by the first take.
  bool described() const;
  DiskDescription takeDescription();
  // Once Done: the processor time the probe's thread used, for the
  // scanner's budget; zero before.
  std::chrono::nanoseconds cpuTime() const;

  VolumeProbe(const QByteArray& bytes, const QString& path, bool describe, std::function<void()> progress);

 private:
  static void run(const std::shared_ptr<VolumeProbe>& probe);
  void enter(Stage stage, std::chrono::seconds bound);

  // Set at construction, read-only afterwards.
  const QByteArray m_bytes;
  const QString m_path;
  const bool m_describe;
  const std::function<void()> m_progress;

  // A leaf lock: nothing else is taken while it is held.
  mutable zephlin::Mutex m_mutex;
  Stage m_stage ZEPHLIN_GUARDED_BY(m_mutex) = Stage::Checking;
  std::chrono::steady_clock::time_point m_deadline ZEPHLIN_GUARDED_BY(m_mutex);
  bool m_isIPod ZEPHLIN_GUARDED_BY(m_mutex) = false;
  bool m_described ZEPHLIN_GUARDED_BY(m_mutex) = false;
  DiskDescription m_description ZEPHLIN_GUARDED_BY(m_mutex);
  std::chrono::nanoseconds m_cpuTime ZEPHLIN_GUARDED_BY(m_mutex){0};
};
