// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysfs_tree.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace platformtest {

// m_root is built from m_dir, so m_dir has to stay declared before it in the class. A folder
// "usb-backup" gives "<temp>/usb-backup/sys".
SysfsTree::SysfsTree(const std::string& folder)
    : m_root(m_dir.path().toStdString() + (folder.empty() ? "" : "/" + folder) + "/sys") {
  fs::create_directories(m_root + "/devices");
  fs::create_directories(m_root + "/class/block");
}

std::string SysfsTree::device(const std::string& path) {
  const std::string dir = m_root + "/devices/" + path;
  // Does nothing for a directory that exists, so the other methods call device() freely just to
  // get a path.
  fs::create_directories(dir);
  return dir;
}

void SysfsTree::attribute(const std::string& path, const std::string& name, const std::string& contents) {
  std::ofstream(device(path) + "/" + name) << contents << "\n";
}

void SysfsTree::link(const std::string& at, const std::string& target) {
  fs::create_directories(fs::path(at).parent_path());
  // create_symlink throws if `at` exists already, so one tree can hold a block device name only
  // once.
  fs::create_symlink(fs::relative(target, fs::path(at).parent_path()), at);
}

void SysfsTree::blockDevice(const std::string& path, unsigned int major, unsigned int minor, bool partition,
                            bool removable) {
  const std::string dir = device(path);
  const std::string name = fs::path(path).filename();
  const std::string dev = std::to_string(major) + ":" + std::to_string(minor);
  attribute(path, "dev", dev);
  // The last line needs no newline of its own, as attribute() adds it.
  attribute(path, "uevent",
            "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name +
                "\nDEVTYPE=" + (partition ? "partition" : "disk"));
  // A partition gets no removable file, so the `removable` argument has no effect for it.
  if (partition)
    attribute(path, "partition", "1");
  else
    attribute(path, "removable", removable ? "1" : "0");
  link(dir + "/subsystem", m_root + "/class/block");
  link(m_root + "/class/block/" + name, dir);
}

void SysfsTree::scsiDisk(const std::string& scsiDevice, const std::string& name, unsigned int major,
                         unsigned int minor, bool removable) {
  attribute(scsiDevice, "scsi_level", "7");
  const std::string path = scsiDevice + "/block/" + name;
  blockDevice(path, major, minor, false, removable);
  // The link lies in <scsiDevice>/block/<name>, so link() writes it as "../..".
  link(device(path) + "/device", device(scsiDevice));
}

}  // namespace platformtest
