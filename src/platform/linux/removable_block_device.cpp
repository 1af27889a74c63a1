// SPDX-License-Identifier: LGPL-2.1-or-later
#include "removable_block_device.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zephlin {
namespace linuxplat {

namespace {

// Whether the attribute file at `path` holds a number other than 0.
bool readFlag(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  return value != 0;
}

// `relative` (a link's text) taken from the folder `base` and made plain by
// its text alone: "." and ".." are resolved against the folders before them.
std::string joinedByText(const std::string& base, const std::string& relative) {
  std::vector<std::string> parts;
  const auto addAll = [&parts](const std::string& path) {
    for (size_t start = 0; start <= path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(start, slash - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = slash + 1;
    }
  };
  const bool fromRoot = !relative.empty() && relative[0] == '/';
  if (!fromRoot) addAll(base);
  addAll(relative);
  std::string out = fromRoot || (!base.empty() && base[0] == '/') ? "/" : "";
  for (const std::string& part : parts) out += (out.empty() || out == "/" ? "" : "/") + part;
  return out;
}

}  // namespace

bool isRemovableBlockDevice(const std::string& deviceName, const std::string& sysfsRoot) {
  if (deviceName.empty() || deviceName.find('/') != std::string::npos) return false;
  // class/block/<name> links to the device's folder under devices/. The link
  // is read once and followed by its text: sysfs writes it relative, and no
  // folder along it is a link (resolving it component by component would
  // cost a look-up of every folder of the path, and the scanner asks this
  // of every mounted device whenever the mount table changes).
  const std::string classFolder = joinedByText(sysfsRoot, "class/block");
  char link[PATH_MAX];
  const ssize_t length = ::readlink((classFolder + "/" + deviceName).c_str(), link, sizeof link);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof link) return false;
  std::string device = joinedByText(classFolder, std::string(link, static_cast<size_t>(length)));
  const std::string devices = joinedByText(sysfsRoot, "devices");
  if (device.compare(0, devices.size() + 1, devices + "/") != 0) return false;
  // Only the path below the devices root tells the bus: a USB controller
  // ("usb1") is among the device's ancestors. (The folder is looked for, as
  // the link may be left by a device that has just gone.)
  if (device.find("/usb", devices.size()) != std::string::npos) return ::access(device.c_str(), F_OK) == 0;
  // A partition's "removable" flag lives on its disk, the parent entry.
  if (::access((device + "/partition").c_str(), F_OK) == 0) {
    const auto slash = device.rfind('/');
    if (slash != std::string::npos) device.resize(slash);
  }
  return readFlag(device + "/removable");
}

}  // namespace linuxplat
}  // namespace zephlin
