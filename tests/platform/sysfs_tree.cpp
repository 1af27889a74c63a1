// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysfs_tree.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace platformtest {

// Builds directories, attribute files and symlinks under a temporary root, each device kind
// resting on the simpler one: usbDisk calls scsiDisk, which calls blockDevice, and these write
// through attribute, device and link. The root path is derived from m_dir, so m_dir has to stay
// declared before m_root. Directories are created on demand, but a link can be made just once per
// path, so a block device name must be unique within a tree.
SysfsTree::SysfsTree(const std::string& folder)
    : m_root(m_dir.path().toStdString() + (folder.empty() ? "" : "/" + folder) + "/sys") {
  fs::create_directories(m_root + "/devices");
  fs::create_directories(m_root + "/class/block");
}

std::string SysfsTree::device(const std::string& path) {
  const std::string dir = m_root + "/devices/" + path;
  fs::create_directories(dir);
  return dir;
}

void SysfsTree::attribute(const std::string& path, const std::string& name, const std::string& contents) {
  std::ofstream(device(path) + "/" + name) << contents << "\n";
}

void SysfsTree::link(const std::string& at, const std::string& target) {
  fs::create_directories(fs::path(at).parent_path());
  // create_symlink throws if something already exists at this path. A link at class/block/loop0
  // gets the text ../../devices/virtual/block/loop0.
  fs::create_symlink(fs::relative(target, fs::path(at).parent_path()), at);
}

void SysfsTree::blockDevice(const std::string& path, unsigned int major, unsigned int minor, bool partition,
                            bool removable) {
  const std::string dir = device(path);
  const std::string name = fs::path(path).filename();
  const std::string dev = std::to_string(major) + ":" + std::to_string(minor);
  attribute(path, "dev", dev);
  attribute(path, "uevent",
            "MAJOR=" + std::to_string(major) + "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name +
                "\nDEVTYPE=" + (partition ? "partition" : "disk"));
  // A partition gets no removable file, so the removable argument has no effect for it.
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
  // From <scsiDevice>/block/sdb the relative target is ../.., the SCSI device directory itself.
  link(device(path) + "/device", device(scsiDevice));
}

void SysfsTree::usbDisk(const std::string& port, const char* vendor, const char* product, const std::string& disk,
                        unsigned int minor, int partitions, const char* serial, const char* interfaceClass) {
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/" + port;
  attribute(usb, "idVendor", vendor);
  attribute(usb, "idProduct", product);
  attribute(usb, "product", "iPod");
  if (serial) attribute(usb, "serial", serial);
  const std::string interface = usb + "/" + port + ":1.0";
  attribute(interface, "bInterfaceClass", interfaceClass);
  // Dividing by 16 gives each disk its own last number: minor 16 ends in 1, minor 32 in 2.
  const std::string scsi = interface + "/host6/target6:0:0/6:0:0:" + std::to_string(minor / 16);
  scsiDisk(scsi, disk, 8, minor);
  for (int i = 1; i <= partitions; ++i)
    blockDevice(scsi + "/block/" + disk + "/" + disk + std::to_string(i), 8, minor + i, true);
}

}  // namespace platformtest
