// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The tool as a host of the library: it listens to the manager, reads each
// disk-mode device's description when it arrives, lists the disk-mode
// devices it accepts, remembers what it has heard of every device, and owns
// the device objects: a device is destroyed on the main thread after its
// last event, and whatever remains after Uninitialize_Corvane.
#include "description.h"
#include "summary.h"

#include <zephlin/annotated_mutex.h>
#include <zephlin/zephlin.h>

#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <vector>

namespace ztool {

// One event as the tool reports it. Holds no device pointer: it is handed
// on after the device may already be gone.
struct EventReport {
  QDateTime time;
  int event = 0;
  DeviceKind kind = DeviceKind::Mobile;
  QString key;
  bool hasSummary = false;  // the device was just added
  DeviceSummary summary;
};

// What the host knows of one device it holds.
struct HostDevice {
  IIPod* device = nullptr;
  DeviceKind kind = DeviceKind::Mobile;
  int lastEvent = -1;
  // Its arrival has come to an end: added, refused or waiting in a mode.
  bool settled = false;
  DiskDescription description;  // disk-mode devices, once read (described)
  bool described = false;
};

class Host : public IPodListener {
 public:
  using Observer = std::function<void(const EventReport&)>;

  Host() = default;
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Called for every event, on the thread that raised it, after the host
  // has done its part. Set before initialize().
  void setObserver(Observer observer) { m_observer = std::move(observer); }

  // Creates the manager and registers the host as a listener.
  bool initialize();
  IIPodMedium* medium() const { return m_medium; }

  void onEvent(IPod_Event_Type event, IIPod* device) override;

  // --- main thread only ---

  // Reads the descriptions of the disk-mode devices that arrived (and says
  // what stands in the way), then destroys the devices whose last event has
  // passed.
  void pump();
  // Pumps until `done` holds for the devices known (checked under the
  // registry lock), `stop` is set, or the timeout passes. Gives `done`'s
  // last answer.
  bool waitFor(const std::function<bool(const std::vector<HostDevice>&)>& done, std::chrono::milliseconds timeout,
               const std::function<bool()>& stop = nullptr);
  // Runs `use` on the devices known now, in the order they were first
  // heard of. The registry stays locked meanwhile, so no device goes away
  // under `use` (the library waits for the host before it discards one).
  void inspect(const std::function<void(const std::vector<HostDevice>&)>& use);
  // Uninitialize_Corvane, then destroys every device still held.
  void shutdown();

 private:
  void readDescriptions();
  void forgetLocked(IIPod* device) ZEPHLIN_REQUIRES(m_mutex);

  zephlin::Mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<HostDevice> m_devices ZEPHLIN_GUARDED_BY(m_mutex);  // first heard of first
  std::vector<IIPod*> m_retired ZEPHLIN_GUARDED_BY(m_mutex);  // last event passed, to be destroyed
  std::vector<IIPod*> m_toRead ZEPHLIN_GUARDED_BY(m_mutex);  // disk-mode devices whose description pump reads
  Observer m_observer;
  IPodMedium* m_medium = nullptr;
  bool m_initialized = false;
};

}  // namespace ztool
