// SPDX-License-Identifier: LGPL-2.1-or-later
// A disk-mode device's arrival at the manager, with its description read
// beforehand by whoever found the volume.
#include "manager/disk_arrival.h"

#include <zephlin/annotated_mutex.h>
#include <zephlin/disk_description.h>
#include <zephlin/ipod.h>

#include <algorithm>
#include <vector>

namespace manager {

namespace {

// The disk-mode devices being announced. Its lock comes where the device-list
// lock does: after a device's feedback lock, before a device's leaf locks
// (which `read` takes); the two are never held together.
struct Announced {
  zephlin::Mutex mutex;
  std::vector<IIPod*> devices ZEPHLIN_GUARDED_BY(mutex);
};

// Never destroyed: a scanner thread may still announce while the process exits.
Announced& announced() {
  static auto* a = new Announced;
  return *a;
}

}  // namespace

void addDiskDevice(IIPodMedium* medium, const QString& mountPoint, const DiskDescription* description) {
  if (!medium || mountPoint.isEmpty() || medium->getIPodByMountPoint(mountPoint)) return;
  IPod* device = new IPod(mountPoint, IIPod::DEVICE_TYPE_DISK);
  // Listeners hear of a device that already knows what it is.
  if (description) applyDiskDescription(device, *description);
  Announced& a = announced();
  {
    zephlin::MutexLock lock(a.mutex);
    a.devices.push_back(device);
  }
  medium->addIPod(device);
  // The host may have destroyed it meanwhile (forgetAnnouncedDevice took it out).
  zephlin::MutexLock lock(a.mutex);
  const auto it = std::find(a.devices.begin(), a.devices.end(), device);
  if (it != a.devices.end()) a.devices.erase(it);
}

bool readAnnouncedDiskDevice(const QString& mountPoint, const std::function<void(IIPod*)>& read) {
  Announced& a = announced();
  zephlin::MutexLock lock(a.mutex);
  for (IIPod* device : a.devices) {
    if (device->getMountPoint() != mountPoint) continue;
    if (read) read(device);
    return true;
  }
  return false;
}

void forgetAnnouncedDevice(IIPod* device) {
  Announced& a = announced();
  zephlin::MutexLock lock(a.mutex);
  a.devices.erase(std::remove(a.devices.begin(), a.devices.end(), device), a.devices.end());
}

}  // namespace manager
