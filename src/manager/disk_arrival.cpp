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
struct AnnouncedDevice {
  IIPod* device;
  QString sources;  // DiskDescription::sourceText of the description it came with
};
struct Announced {
  zephlin::Mutex mutex;
  std::vector<AnnouncedDevice> devices ZEPHLIN_GUARDED_BY(mutex);
};

bool isDevice(const AnnouncedDevice& entry, const IIPod* device) { return entry.device == device; }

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
    a.devices.push_back({device, description ? description->sourceText() : QString()});
  }
  medium->addIPod(device);
  // The host may have destroyed it meanwhile (forgetAnnouncedDevice took it out).
  zephlin::MutexLock lock(a.mutex);
  const auto it = std::find_if(a.devices.begin(), a.devices.end(),
                               [device](const AnnouncedDevice& entry) { return isDevice(entry, device); });
  if (it != a.devices.end()) a.devices.erase(it);
}

bool readAnnouncedDiskDevice(const QString& mountPoint, const std::function<void(IIPod*)>& read) {
  Announced& a = announced();
  zephlin::MutexLock lock(a.mutex);
  for (const AnnouncedDevice& entry : a.devices) {
    if (entry.device->getMountPoint() != mountPoint) continue;
    if (read) read(entry.device);
    return true;
  }
  return false;
}

QString announcedDescriptionSources(const IIPod* device) {
  Announced& a = announced();
  zephlin::MutexLock lock(a.mutex);
  for (const AnnouncedDevice& entry : a.devices)
    if (isDevice(entry, device)) return entry.sources;
  return QString();
}

void forgetAnnouncedDevice(IIPod* device) {
  Announced& a = announced();
  zephlin::MutexLock lock(a.mutex);
  a.devices.erase(std::remove_if(a.devices.begin(), a.devices.end(),
                                 [device](const AnnouncedDevice& entry) { return isDevice(entry, device); }),
                  a.devices.end());
}

}  // namespace manager
