// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Helpers shared by the test folders: a listener that records events, a
// capture of the log lines, and a scriptable volume source.
#include <zephlin/zephlin.h>
#include <zephlin/volume_source.h>

#include <mobilebridge/simulated_backend.h>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RecordedEvent {
  IPod_Event_Type event;
  IIPod* device;
  bool operator==(const RecordedEvent& o) const { return event == o.event && device == o.device; }
};

// Records every event it hears, in order, from any thread. An optional hook
// runs inside onEvent after the event is recorded.
class RecordingListener : public IPodListener {
 public:
  void onEvent(IPod_Event_Type event, IIPod* device) override;

  std::vector<RecordedEvent> events() const;
  std::vector<IPod_Event_Type> codes() const;
  void clear();
  // Waits until `count` events were recorded; false on timeout.
  bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until an event with this code was recorded; false on timeout.
  bool waitForEvent(IPod_Event_Type event, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  std::function<void(IPod_Event_Type, IIPod*)> hook;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<RecordedEvent> m_events;
};

// Collects every device announced (ARRIVING) so a fixture can destroy them
// all at the end, whatever the test did with the recorded events.
class DeviceCollector : public IPodListener {
 public:
  void onEvent(IPod_Event_Type event, IIPod* device) override;
  // Destroys every collected device through the manager's deleteIPod.
  void deleteAll(IIPodMedium* medium);

 private:
  std::mutex m_mutex;
  std::vector<IIPod*> m_devices;
};

struct LogLine {
  std::string tag;
  int level;
  std::string message;
};

// Captures what Log writes while it lives (every level), then restores the
// default sink and threshold.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> lines() const;
  bool contains(const std::string& tag, int level, const std::string& message) const;
  size_t count(const std::string& message) const;
  void clear();

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
  int m_oldThreshold;
};

// A volume source whose list the test sets; installed for the lifetime of the
// guard object, which restores the system source afterwards.
class FakeVolumeSource : public VolumeSource {
 public:
  bool changed() override;
  QStringList volumes() override;
  void set(const QStringList& volumes);
  int reads() const;  // how often volumes() was called
  // How often volumes() gave the list of the last set(): once this is at
  // least 1, a scanner pass has seen that list.
  int readsSinceSet() const;

 private:
  mutable std::mutex m_mutex;
  QStringList m_volumes;
  bool m_changed = true;
  int m_reads = 0;
  int m_readsSinceSet = 0;
};

class ScopedVolumeSource {
 public:
  ScopedVolumeSource();
  ~ScopedVolumeSource();
  FakeVolumeSource& source() { return *m_source; }

 private:
  std::shared_ptr<FakeVolumeSource> m_source;
};

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const QString& path() const { return m_path; }
  // Creates a sub-directory (with parents) and gives its path.
  QString mkdir(const QString& relative) const;
  // Writes a file and gives its path.
  QString writeFile(const QString& relative, const QByteArray& contents) const;

 private:
  QString m_path;
};

// A fixture with a fresh simulated backend installed as the bridge's backend
// for the test, removed again when it has gone idle.
class SimulatedBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<mobilebridge::SimulatedBackend> sim;
};

// Polls `condition` until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Path of a file under tests/data.
QString dataFile(const QString& relative);
// The bytes of a file under tests/data; empty when it cannot be read.
QByteArray dataBytes(const QString& relative);

// The binary property-list bytes of `node` (borrowed), as a host or a
// device hands them to the library.
std::string binaryPlist(plist_t node);

}  // namespace testsupport
