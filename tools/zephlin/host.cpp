// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host.h"

#include "output.h"

#include <algorithm>

namespace ztool {

namespace {

bool endsArrival(int event) {
  switch (event) {
    case IPOD_EVENT_CONNECTED:
    case IPOD_EVENT_OPEN_FAILED:
    case IPOD_EVENT_PAIR_FAILED:
    case IPOD_EVENT_PAIR_LOCKED:
    case IPOD_EVENT_PAIR_FAILED_V7:
    case IPOD_EVENT_CONNECT_ERROR:
    case IPOD_EVENT_DFU_CONNECTED:
    case IPOD_EVENT_RECOVERY_CONNECTED:
      return true;
    default:
      return false;
  }
}

// After these the library neither raises another event for the object nor
// keeps it listed: the host destroys it.
bool isLastEvent(int event) {
  return event == IPOD_EVENT_REMOVED || event == IPOD_EVENT_DFU_DISCONNECTED ||
         event == IPOD_EVENT_RECOVERY_DISCONNECTED;
}

bool isAdded(int event) {
  return event == IPOD_EVENT_CONNECTED || event == IPOD_EVENT_DFU_CONNECTED ||
         event == IPOD_EVENT_RECOVERY_CONNECTED;
}

}  // namespace

Host::~Host() { shutdown(); }

bool Host::initialize() {
  Initialize_Corvane();
  m_medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
  if (!m_medium) return false;
  m_initialized = true;
  m_medium->registerIPodListener(this);
  return true;
}

void Host::onEvent(IPod_Event_Type event, IIPod* device) {
  if (!device) return;
  DeviceKind known = DeviceKind::Mobile;
  bool isKnown = false;
  {
    zephlin::MutexLock lock(m_mutex);
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [device](const HostDevice& d) { return d.device == device; });
    if (it != m_devices.end()) {
      known = it->kind;
      isKnown = true;
    }
  }
  const DeviceKind kind = kindOf(device, event, known, isKnown);

  // What a disk-mode device's description says of the volume (the problems
  // the tool advises on, where the description came from) is read on the
  // main thread (pump), not on the thread that raised the event: the
  // scanner's, which the volume must not hold up. The library has already
  // described the device by the time it is announced.
  const bool arrivingDisk = event == IPOD_EVENT_ARRIVING && kind == DeviceKind::Disk;
  // The generation lookup finds a device through the manager's list, so a
  // disk-mode device is listed once it is open.
  if (event == IPOD_EVENT_CONNECTED && kind == DeviceKind::Disk && m_medium &&
      !m_medium->getIPodByMountPoint(device->getMountPoint()))
    m_medium->addIpodToList(device);

  EventReport report;
  report.time = QDateTime::currentDateTime();
  report.event = event;
  report.kind = kind;
  report.key = deviceKey(device, kind);
  if (isAdded(event)) {
    report.hasSummary = true;
    report.summary = gatherSummary(device, kind);
  }

  {
    zephlin::MutexLock lock(m_mutex);
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [device](const HostDevice& d) { return d.device == device; });
    if (it == m_devices.end()) {
      HostDevice entry;
      entry.device = device;
      m_devices.push_back(entry);
      it = m_devices.end() - 1;
    }
    it->kind = kind;
    it->lastEvent = event;
    if (arrivingDisk) m_toRead.push_back(device);
    if (endsArrival(event)) it->settled = true;
    if (event == IPOD_EVENT_DISCARDED) {
      // The library destroys this object as soon as the listeners return.
      forgetLocked(device);
      m_devices.erase(it);
    } else if (isLastEvent(event)) {
      forgetLocked(device);
      m_retired.push_back(device);
      m_devices.erase(it);
    }
  }
  m_changed.notify_all();
  if (m_observer) m_observer(report);
}

void Host::forgetLocked(IIPod* device) {
  m_toRead.erase(std::remove(m_toRead.begin(), m_toRead.end(), device), m_toRead.end());
}

void Host::readDescriptions() {
  for (;;) {
    // The device stays while it is in the list: only pump, on this thread,
    // destroys devices.
    QString mountPoint;
    IIPod* device = nullptr;
    {
      zephlin::MutexLock lock(m_mutex);
      if (m_toRead.empty()) return;
      device = m_toRead.front();
      m_toRead.erase(m_toRead.begin());
      mountPoint = device->getMountPoint();
    }
    const DiskDescription description = readDiskDescription(mountPoint);
    {
      zephlin::MutexLock lock(m_mutex);
      const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                   [device](const HostDevice& d) { return d.device == device; });
      if (it != m_devices.end()) {
        it->description = description;
        it->described = true;
      }
    }
    m_changed.notify_all();
    for (const Advice& problem : descriptionProblems(description)) printNote(problem);
  }
}

void Host::pump() {
  readDescriptions();
  std::vector<IIPod*> retired;
  {
    zephlin::MutexLock lock(m_mutex);
    retired.swap(m_retired);
  }
  for (IIPod* device : retired) {
    if (m_medium)
      m_medium->deleteIPod(&device);
    else
      delete device;
  }
}

bool Host::waitFor(const std::function<bool(const std::vector<HostDevice>&)>& done,
                   std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    zephlin::MutexLock lock(m_mutex);
    if (done(m_devices)) {
      lock.unlock();
      pump();
      return true;
    }
    if ((stop && stop()) || std::chrono::steady_clock::now() >= deadline) return false;
    // Woken by every event; the short step keeps an eye on `stop`.
    if (m_retired.empty() && m_toRead.empty()) m_changed.wait_for(lock.native(), std::chrono::milliseconds(50));
  }
}

void Host::inspect(const std::function<void(const std::vector<HostDevice>&)>& use) {
  zephlin::MutexLock lock(m_mutex);
  use(m_devices);
}

void Host::shutdown() {
  if (!m_initialized) return;
  m_initialized = false;
  // Stops detection first: once it returns no event is raised any more, so
  // the objects below are the host's alone.
  Uninitialize_Corvane();
  m_medium = nullptr;
  std::vector<IIPod*> remaining;
  {
    zephlin::MutexLock lock(m_mutex);
    remaining.swap(m_retired);
    for (const HostDevice& d : m_devices) remaining.push_back(d.device);
    m_devices.clear();
    m_toRead.clear();
  }
  for (IIPod* device : remaining) delete device;
}

}  // namespace ztool
