// SPDX-License-Identifier: LGPL-2.1-or-later
// The device manager: listener registry, device list and its lookups, adding
// and removing devices with their events, the connect-failed list, and the
// volume scanner's start and stop.
#include <zephlin/disk_description.h>
#include <zephlin/ipodmedium.h>

#include "diskmode/check_ipod_thread.h"
#include "manager/device_key_index.h"
#include "manager/disk_arrival.h"
#include "manager/device_work.h"

#include <algorithm>

IPodMedium::IPodMedium()
    : m_devices(false), m_keyIndex(std::make_unique<manager::DeviceKeyIndex>()), m_work(new DeviceWork) {}

IPodMedium::~IPodMedium() {
  // No callback or device work may reach this object once it is gone: the
  // subscriptions are cancelled first, then the work in flight is waited for.
  unsubscribeMobile();
  m_work->shutdown(std::chrono::milliseconds::max());
  stopDetect();
}

void IPodMedium::registerIPodListener(IPodListener* listener) { m_distributor.registerIPodListener(listener); }
void IPodMedium::unregisterIPodListener(IPodListener* listener) { m_distributor.unregisterIPodListener(listener); }
void IPodMedium::notifyEvent(IPod_Event_Type event, IIPod* device) {
  // An abandoned manager outlives Uninitialize_Corvane only to let a hung
  // device's work return; the host hears nothing more from it.
  if (m_muted.load()) return;
  m_distributor.notifyEvent(event, device);
}
void IPodMedium::clearListerners() { m_distributor.clearListerners(); }

// --- lookups ---

IIPod* IPodMedium::getIPodByMountPoint(QString mountPoint) {
  zephlin::MutexLock lock(m_devicesMutex);
  return m_keyIndex->find(m_devices, mountPoint);
}

bool IPodMedium::readIPodByMountPoint(const QString& mountPoint, const std::function<void(IIPod*)>& read) {
  {
    zephlin::MutexLock lock(m_devicesMutex);
    IIPod* device = m_keyIndex->find(m_devices, mountPoint);
    if (device) {
      if (read) read(device);
      return true;
    }
  }
  return manager::readAnnouncedDiskDevice(mountPoint, read);
}

// A null handle names no device: disk-mode devices have none, and would
// otherwise all match it.
IIPod* IPodMedium::getIPodByAmdevice(am_device* handle) {
  if (!handle) return nullptr;
  zephlin::MutexLock lock(m_devicesMutex);
  for (IIPod* device : m_devices)
    if (device && device->amDevice() == handle) return device;
  return nullptr;
}

IIPod* IPodMedium::getIPodByRecoverDevice(am_recovery_device* handle) {
  if (!handle) return nullptr;
  zephlin::MutexLock lock(m_devicesMutex);
  for (IIPod* device : m_devices)
    if (device && device->recDevice() == handle) return device;
  return nullptr;
}

unsigned IPodMedium::getIPodCount() {
  zephlin::MutexLock lock(m_devicesMutex);
  return static_cast<unsigned>(m_devices.size());
}

IIPod* IPodMedium::getIPodByIndex(unsigned int index) {
  zephlin::MutexLock lock(m_devicesMutex);
  return index < m_devices.size() ? m_devices[index] : nullptr;
}

// --- adding ---

void IPodMedium::addIPodByMountPoint(QString mountPoint, IIPod::EnumDeviceType type, void* record) {
  if (type == IIPod::DEVICE_TYPE_DISK) {
    // Called by the host itself: the description is read here, on the
    // host's thread (the scanner reads it on a thread of its own).
    if (mountPoint.isEmpty() || getIPodByMountPoint(mountPoint)) return;
    if (!describeDiskDevicesOnArrival()) {
      manager::addDiskDevice(this, mountPoint, nullptr);
      return;
    }
    const DiskDescription description = readDiskDescription(mountPoint);
    manager::addDiskDevice(this, mountPoint, &description);
  } else if (type == IIPod::DEVICE_TYPE_MOBILE) {
    if (!record) return;
    addIPod(new IPod(static_cast<_mobile_t*>(record), IIPod::DEVICE_TYPE_MOBILE));
  }
}

bool IPodMedium::addIPod(IIPod* device) {
  if (!device) return false;
  notifyEvent(IPOD_EVENT_ARRIVING, device);
  device->setInputContectDisp(m_inputDisplay.load());
  const bool opened = device->open();
  notifyEvent(opened ? IPOD_EVENT_CONNECTED : IPOD_EVENT_OPEN_FAILED, device);
  return opened;
}

void IPodMedium::editDevices(const std::function<void(cVectorPointer<IIPod>&)>& edit) {
  edit(m_devices);
  m_keyIndex->invalidate();
}

void IPodMedium::addIpodToList(IIPod* device) {
  zephlin::MutexLock lock(m_devicesMutex);
  editDevices([device](cVectorPointer<IIPod>& list) { list.push_back(device); });
}

// --- removing and deleting ---

bool IPodMedium::removeIPod(IIPod* device) {
  if (!device) return true;
  {
    zephlin::MutexLock lock(m_devicesMutex);
    if (std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end()) return true;
  }
  notifyEvent(IPOD_EVENT_REMOVING, device);
  device->close();
  notifyEvent(IPOD_EVENT_REMOVED, device);
  removeIPodFromList(device);
  return true;
}

bool IPodMedium::removeIPodByMountPoint(QString mountPoint) {
  IIPod* device = getIPodByMountPoint(mountPoint);
  if (!device) return false;
  return removeIPod(device);
}

bool IPodMedium::removeIPodByIndex(unsigned int index) {
  IIPod* device = getIPodByIndex(index);
  if (!device) return false;
  return removeIPod(device);
}

namespace {

// Takes the first occurrence of `device` out of `list`.
void unlist(cVectorPointer<IIPod>& list, IIPod* device) {
  const auto it = std::find(list.begin(), list.end(), device);
  if (it != list.end()) list.erase(it);
}

}  // namespace

void IPodMedium::removeIPodFromList(IIPod* device) {
  zephlin::MutexLock lock(m_devicesMutex);
  editDevices([device](cVectorPointer<IIPod>& list) { unlist(list, device); });
}

void IPodMedium::deleteIPod(IIPod** device) {
  IIPod* target = nullptr;
  {
    zephlin::MutexLock lock(m_devicesMutex);
    if (!device || !*device) return;
    target = *device;
    editDevices([target](cVectorPointer<IIPod>& list) { unlist(list, target); });
    *device = nullptr;
  }
  // A destroyed device must not stay where retryConnect would find it. The
  // two lists are never locked together.
  rmConnectFailedInfo(target);
  manager::forgetAnnouncedDevice(target);
  // Destroyed with no manager lock held: the destructor closes the device's
  // connections and waits for their callbacks, which must neither stall the
  // lookups and the scanner meanwhile nor deadlock when they reach the
  // manager.
  delete target;
}

// --- connect-failed list ---

void IPodMedium::addConnectingInfo(IIPod* device) {
  zephlin::MutexLock lock(m_connectFailedMutex);
  m_connectFailedList.append(device);
}

void IPodMedium::rmConnectFailedInfo(IIPod* device) {
  zephlin::MutexLock lock(m_connectFailedMutex);
  m_connectFailedList.removeAll(device);
}

bool IPodMedium::takeConnectFailed(IIPod* device) {
  zephlin::MutexLock lock(m_connectFailedMutex);
  return m_connectFailedList.removeAll(device) > 0;
}

// --- display object and scanner ---

void IPodMedium::setInputContectDisp(InputContentDisplay* display) { m_inputDisplay.store(display); }

bool IPodMedium::startIPodDetect() {
  zephlin::MutexLock lock(m_detectMutex);
  if (!m_checkThread) m_checkThread = new CheckIPodThread(this);
  // Run() leaves a running scanner alone: one scanner thread per manager.
  if (m_checkThread->Run() == 0) return true;
  delete m_checkThread;
  m_checkThread = nullptr;
  return false;
}

void IPodMedium::stopDetect() {
  // The scanner is taken out under the lock but stopped outside it: waiting
  // for the scanner thread while holding the lock would deadlock with a
  // listener on that thread that starts or stops detection itself.
  CheckIPodThread* scanner = nullptr;
  {
    zephlin::MutexLock lock(m_detectMutex);
    std::swap(scanner, m_checkThread);
  }
  if (scanner) {
    scanner->Stop();
    delete scanner;
  }
  zephlin::MutexLock lock(m_devicesMutex);
  editDevices([](cVectorPointer<IIPod>& list) { list.clear(); });
}
