// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/iipodmedium.h>

#include <QString>

#include <functional>

struct DiskDescription;

namespace manager {

// Adds the disk-mode device of the volume at `mountPoint` to `medium`, as
// addIPodByMountPoint does: nothing when the path is empty or a listed
// device has it; else a new IPod, the description put into it when one is
// given (null: none), and addIPod (IPOD_EVENT_ARRIVING, open, CONNECTED or
// OPEN_FAILED, on the calling thread). Reads nothing from the volume, so the
// volume scanner can call it with a description read elsewhere.
// While it is announced (from IPOD_EVENT_ARRIVING to the end of its
// addition) the device counts as found for announcedDiskDevice, so that the
// generation lookup identifies a described device before the host lists it.
void addDiskDevice(IIPodMedium* medium, const QString& mountPoint, const DiskDescription* description);

// Runs `read` on a disk-mode device being announced at `mountPoint`, under
// the lock that keeps it from being destroyed meanwhile; false when none is.
// `read` must not call into the manager.
bool readAnnouncedDiskDevice(const QString& mountPoint, const std::function<void(IIPod*)>& read);
// Where the description of a disk-mode device being announced came from
// (DiskDescription::sourceText: "SysInfoExtended+SysInfo", "scsi"); empty
// when it came without one or is not being announced.
QString announcedDescriptionSources(const IIPod* device);
// Called before a device is destroyed: waits for readers and forgets it.
void forgetAnnouncedDevice(IIPod* device);

}  // namespace manager
