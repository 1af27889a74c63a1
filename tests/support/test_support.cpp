// SPDX-License-Identifier: LGPL-2.1-or-later
#include "test_support.h"

#include <supportkit/log.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>
#include <zephlin/testing.h>

namespace testsupport {

// The lock covers only the append. The hook runs after it is released, so it can call events(),
// codes() or clear() on this listener without deadlock.
void RecordingListener::onEvent(IPod_Event_Type event, IIPod* device) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({event, device});
  }
  m_changed.notify_all();
  if (hook) hook(event, device);
}

std::vector<RecordedEvent> RecordingListener::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<IPod_Event_Type> RecordingListener::codes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<IPod_Event_Type> out;
  for (const auto& e : m_events) out.push_back(e.event);
  return out;
}

void RecordingListener::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_events.clear();
}

// Counts what was recorded since the last clear(), including events that came before the call;
// false means the timeout passed first.
bool RecordingListener::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

// Searches the whole record on each wake-up, so an event that already happened satisfies the wait
// at once. Call clear() first to wait for a new one.
bool RecordingListener::waitForEvent(IPod_Event_Type event, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    for (const auto& e : m_events)
      if (e.event == event) return true;
    return false;
  });
}

// A device may arrive more than once. Keeping each pointer once stops deleteAll from deleting the
// same object twice.
void DeviceCollector::onEvent(IPod_Event_Type event, IIPod* device) {
  if (event != IPOD_EVENT_ARRIVING || !device) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end()) m_devices.push_back(device);
}

// The list is swapped out under the lock and deleted outside it, so an event raised during a
// deletion can enter onEvent without deadlock. A second call finds the list empty.
void DeviceCollector::deleteAll(IIPodMedium* medium) {
  std::vector<IIPod*> devices;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    devices.swap(m_devices);
  }
  for (IIPod* d : devices) medium->deleteIPod(&d);
}

// Owned jointly by the capture and the sink it installs, so a sink still held elsewhere never
// writes to freed lines.
struct LogCapture::Shared {
  std::mutex mutex;
  std::vector<LogLine> lines;
};

// The previous threshold is read in the initializer list, before the body replaces it with 2.
LogCapture::LogCapture() : m_shared(std::make_shared<Shared>()), m_oldThreshold(supportkit::logThreshold()) {
  auto shared = m_shared;
  supportkit::setLogThreshold(2);
  supportkit::setLogSink([shared](const char* tag, int level, const char* message) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->lines.push_back({tag, level, message});
  });
}

// The threshold returns to its earlier value, but the sink is reset to null, not to one installed
// before this capture.
LogCapture::~LogCapture() {
  supportkit::setLogSink(nullptr);
  supportkit::setLogThreshold(m_oldThreshold);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->lines;
}

// All three parts must be equal; a message that merely contains the text does not count. The
// search runs on a copy, so logging can go on meanwhile.
bool LogCapture::contains(const std::string& tag, int level, const std::string& message) const {
  for (const auto& l : lines())
    if (l.tag == tag && l.level == level && l.message == message) return true;
  return false;
}

size_t LogCapture::count(const std::string& message) const {
  size_t n = 0;
  for (const auto& l : lines())
    if (l.message == message) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->lines.clear();
}

// Reading the flag clears it: after two calls of set() in a row, the first changed() gives true
// and the next false.
bool FakeVolumeSource::changed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool c = m_changed;
  m_changed = false;
  return c;
}

QStringList FakeVolumeSource::volumes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_reads;
  ++m_readsSinceSet;
  return m_volumes;
}

// The list, the flag and the counter change under one lock. A reader therefore never gets the old
// list counted as a read since this set(), and readsSinceSet() above zero proves that the new list
// was fetched.
void FakeVolumeSource::set(const QStringList& volumes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_volumes = volumes;
  m_changed = true;
  m_readsSinceSet = 0;
}

int FakeVolumeSource::readsSinceSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readsSinceSet;
}

int FakeVolumeSource::reads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_reads;
}

// Installs the fake for this object's lifetime; the destructor puts back null, not a source set
// earlier.
ScopedVolumeSource::ScopedVolumeSource() : m_source(std::make_shared<FakeVolumeSource>()) {
  setVolumeSource(m_source);
}

ScopedVolumeSource::~ScopedVolumeSource() { setVolumeSource(nullptr); }

TempDir::TempDir() {
  QTemporaryDir dir(QDir::tempPath() + "/zephlin-test-XXXXXX");
  // The QTemporaryDir dies at the end of this constructor and would take the directory with it;
  // the destructor of TempDir removes it instead.
  dir.setAutoRemove(false);
  m_path = dir.path();
}

TempDir::~TempDir() {
  // QDir takes an empty path as the current directory, so without this check a failed creation
  // would lead to deleting that.
  if (!m_path.isEmpty()) QDir(m_path).removeRecursively();
}

QString TempDir::mkdir(const QString& relative) const {
  const QString p = m_path + "/" + relative;
  QDir().mkpath(p);
  return p;
}

// Makes the parent folders and replaces an existing file. The path is returned even if the file
// could not be opened.
QString TempDir::writeFile(const QString& relative, const QByteArray& contents) const {
  const QString p = m_path + "/" + relative;
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  if (f.open(QIODevice::WriteOnly)) f.write(contents);
  return p;
}

void SimulatedBridgeTest::SetUp() {
  sim = std::make_shared<mobilebridge::SimulatedBackend>();
  mobilebridge::setBackend(sim);
}

void SimulatedBridgeTest::TearDown() {
  // Lets the backend's pending work finish while it is still installed, before the bridge lets go
  // of it.
  sim->waitIdle();
  mobilebridge::setBackend(nullptr);
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout, and
// a change during the last sleep still counts. It runs on the calling thread about every
// millisecond.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

QString dataFile(const QString& relative) { return QString(ZEPHLIN_SHARED_DATA_DIR) + "/" + relative; }

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray dataBytes(const QString& relative) {
  QFile file(dataFile(relative));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string binaryPlist(plist_t node) {
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &data, &length);
  // The length is passed explicitly because a binary property list can contain zero bytes. The
  // node stays the caller's to free; only the serialized buffer is released here.
  std::string out(data ? data : "", data ? length : 0);
  plist_to_bin_free(data);
  return out;
}

}  // namespace testsupport
