// SPDX-License-Identifier: LGPL-2.1-or-later
// The iPods plugged in with nothing of them mounted: USB mass-storage disks
// of Apple's disk-mode iPods (sysfs) whose device numbers no mount of the
// table has.
#include "diskmode/unmounted_ipods.h"

#include "diskmode/ipod_usb_products.h"
#include "mount_table.h"
#include "usb_storage_disks.h"

#include <algorithm>
#include <set>

namespace linuxplat = zephlin::linuxplat;

namespace {

// Both ids must match, since a product id means something only within its vendor; the ranges
// include both their ends.
bool isIpod(const linuxplat::UsbStorageDisk& disk) {
  if (disk.vendorId != kAppleUsbVendorId) return false;
  for (const IpodUsbProductRange& range : kIpodUsbProductRanges)
    if (disk.productId >= range.first && disk.productId <= range.last) return true;
  return false;
}

}  // namespace

// unmountedIPodChanges compares whole listings through this, so a difference in one field, such as
// a partition that turned up late, makes the same disk count as another iPod.
bool UnmountedIPod::operator==(const UnmountedIPod& other) const {
  return disk == other.disk && partitions == other.partitions && productId == other.productId &&
         serialNumber == other.serialNumber && productName == other.productName && usbDevice == other.usbDevice;
}

QList<UnmountedIPod> findUnmountedIPods(const std::string& sysfsRoot, const char* mountTable,
                                        const QString& devRoot) {
  QList<UnmountedIPod> found;
  std::vector<linuxplat::UsbStorageDisk> disks = linuxplat::usbStorageDisks(sysfsRoot);
  // Filtering comes first so that, with no iPod plugged in, the return below spares reading the
  // mount table.
  disks.erase(std::remove_if(disks.begin(), disks.end(), [](const auto& d) { return !isIpod(d); }), disks.end());
  if (disks.empty()) return found;
  std::set<unsigned long long> mounted;
  // A table that cannot be read says nothing is mounted: the iPods are
  // listed rather than hidden.
  linuxplat::visitMountTable([&mounted](const linuxplat::MountLine& line) { mounted.insert(line.devno); },
                             mountTable);
  for (const linuxplat::UsbStorageDisk& d : disks) {
    // A device number of 0 never counts as mounted, whatever the table holds. One mounted
    // partition is enough to leave out the whole disk: with two partitions and only the second
    // mounted, the iPod is not listed.
    bool anyMounted = d.devno != 0 && mounted.count(d.devno) != 0;
    for (unsigned long long devno : d.partitionDevnos) anyMounted = anyMounted || (devno != 0 && mounted.count(devno));
    if (anyMounted) continue;
    UnmountedIPod ipod;
    ipod.disk = devRoot + "/" + QString::fromStdString(d.disk);
    for (const std::string& p : d.partitions) ipod.partitions << devRoot + "/" + QString::fromStdString(p);
    ipod.productId = d.productId;
    ipod.serialNumber = QString::fromStdString(d.serialNumber);
    ipod.productName = QString::fromStdString(d.productName);
    ipod.usbDevice = QString::fromStdString(d.usbDevice);
    found << ipod;
  }
  return found;
}

// Both results are appended to, not cleared first. An iPod whose details changed between the
// listings lands in both: its old form in `left`, its new one in `appeared`.
void unmountedIPodChanges(const QList<UnmountedIPod>& before, const QList<UnmountedIPod>& after,
                          QList<UnmountedIPod>& appeared, QList<UnmountedIPod>& left) {
  for (const UnmountedIPod& ipod : after)
    if (!before.contains(ipod)) appeared << ipod;
  for (const UnmountedIPod& ipod : before)
    if (!after.contains(ipod)) left << ipod;
}

// The mount table is that of this process's own mount namespace, so a mount made only in another
// one does not count.
QList<UnmountedIPod> getUnmountedIPods() { return findUnmountedIPods("/sys", "/proc/self/mountinfo"); }
