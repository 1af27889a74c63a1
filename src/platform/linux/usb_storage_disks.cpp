// SPDX-License-Identifier: LGPL-2.1-or-later
#include "usb_storage_disks.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace zephlin {
namespace linuxplat {

namespace {

// The first line of an attribute file; empty when there is none.
std::string attribute(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

bool hasFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string canonical(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// "8:16" as a device number; 0 when it is no such text.
unsigned long long devnoOf(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return 0;
  char* end = nullptr;
  const unsigned long major = std::strtoul(text.c_str(), &end, 10);
  if (end != text.c_str() + colon) return 0;
  const unsigned long minor = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0') return 0;
  return makedev(major, minor);
}

bool hexId(const std::string& text, unsigned int& value) {
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  value = static_cast<unsigned int>(std::strtoul(text.c_str(), &end, 16));
  return *end == '\0';
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Fills the USB side of `disk` from the folders above `diskDir` up to the
// devices root: the nearest interface (it has bInterfaceClass) must be of
// the mass-storage class, and the USB device is the nearest folder above it
// with idVendor and idProduct.
bool findUsbDevice(const std::string& diskDir, const std::string& devicesRoot, UsbStorageDisk& disk) {
  bool interfaceSeen = false;
  for (std::string dir = parentOf(diskDir); dir.size() > devicesRoot.size(); dir = parentOf(dir)) {
    if (!interfaceSeen) {
      const std::string interfaceClass = attribute(dir, "bInterfaceClass");
      if (interfaceClass.empty()) continue;
      if (interfaceClass != "08") return false;
      interfaceSeen = true;
      continue;
    }
    if (!hasFile(dir + "/idVendor")) continue;
    if (!hexId(attribute(dir, "idVendor"), disk.vendorId) || !hexId(attribute(dir, "idProduct"), disk.productId))
      return false;
    disk.usbDevice = dir;
    disk.serialNumber = attribute(dir, "serial");
    disk.productName = attribute(dir, "product");
    return true;
  }
  return false;
}

}  // namespace

std::vector<UsbStorageDisk> usbStorageDisks(const std::string& sysfsRoot) {
  std::vector<UsbStorageDisk> disks;
  const std::string devicesRoot = canonical(sysfsRoot + "/devices");
  if (devicesRoot.empty()) return disks;
  const std::string classBlock = sysfsRoot + "/class/block";
  for (const std::string& name : entriesOf(classBlock)) {
    const std::string dir = canonical(classBlock + "/" + name);
    // A partition is listed with its disk; devices outside the devices
    // root are no devices of this tree.
    if (dir.empty() || dir.compare(0, devicesRoot.size() + 1, devicesRoot + "/") != 0) continue;
    if (hasFile(dir + "/partition")) continue;
    UsbStorageDisk disk;
    disk.disk = name;
    disk.devno = devnoOf(attribute(dir, "dev"));
    if (!findUsbDevice(dir, devicesRoot, disk)) continue;
    for (const std::string& child : entriesOf(dir))
      if (hasFile(dir + "/" + child + "/partition")) {
        disk.partitions.push_back(child);
        disk.partitionDevnos.push_back(devnoOf(attribute(dir + "/" + child, "dev")));
      }
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace linuxplat
}  // namespace zephlin
