// SPDX-License-Identifier: LGPL-2.1-or-later
#include "removable_block_device.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

namespace {

bool readFlag(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  return (in >> value) && value != 0;
}

}  // namespace

bool isRemovableBlockDevice(const std::string& deviceName, const std::string& sysfsRoot) {
  if (deviceName.empty() || deviceName.find('/') != std::string::npos) return false;
  char real[PATH_MAX];
  if (!::realpath((sysfsRoot + "/devices").c_str(), real)) return false;
  const std::string devices(real);
  const std::string entry = sysfsRoot + "/class/block/" + deviceName;
  if (!::realpath(entry.c_str(), real)) return false;
  std::string device(real);
  if (device.compare(0, devices.size() + 1, devices + "/") != 0) return false;
  // Only the path below the devices root tells the bus: a USB controller
  // ("usb1") is among the device's ancestors.
  if (device.find("/usb", devices.size()) != std::string::npos) return true;
  // A partition's "removable" flag lives on its disk, the parent entry.
  if (::access((device + "/partition").c_str(), F_OK) == 0) {
    const auto slash = device.rfind('/');
    if (slash != std::string::npos) device.resize(slash);
  }
  return readFlag(device + "/removable");
}

}  // namespace linuxplat
}  // namespace zephlin
