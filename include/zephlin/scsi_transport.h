// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How the disk-mode device-information query reaches SCSI devices. The
// library's own transport reads the mount table, takes sysfs as its device
// registry and sends commands with SG_IO; a host or a test may install
// another (for example a fake device that answers INQUIRY pages).
//
// A fake is found from a volume path through its own mountedVolumes(): the
// query looks the path up there, takes the volume's device name to
// findEntries(), walks each entry and its parents() for the first one with a
// taskNode(), and open()s that node. Entry ids are the transport's own; 0
// never names an entry.
#include <zephlin/export.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One mounted volume: its root path exactly as mounted and the name of its
// device under /dev ("sdb1"); the name is empty when no block device is
// behind the volume.
struct ScsiVolume {
  std::string rootPath;
  std::string deviceName;
};

// One command whose data, if any, travels from the device to the host.
struct ScsiCommand {
  const unsigned char* cdb = nullptr;
  size_t cdbLength = 0;
  unsigned char* data = nullptr;  // dataLength bytes, filled by the device
  size_t dataLength = 0;
  unsigned int timeoutMs = 0;
  unsigned char* sense = nullptr;  // senseLength bytes, zero-filled by the caller
  size_t senseLength = 0;
};

// An opened SCSI task interface of one device. Destroying it closes it (and
// drops a lock it still holds). Error results are errno values.
class ZEPHLIN_EXPORT ScsiChannel {
 public:
  virtual ~ScsiChannel();
  // Exclusive access to the device: 0, or an error (EWOULDBLOCK when some
  // other channel, in this process or another, holds it).
  virtual int lock() = 0;
  // Gives up exclusive access; also called without a lock held, which is
  // not an error. Fails (ENODEV) when the device has gone away.
  virtual int unlock() = 0;
  // Executes a command: 0 with `status` set to the SCSI status (0 is GOOD),
  // or an error when the command could not be executed.
  virtual int execute(const ScsiCommand& command, unsigned char& status) = 0;
};

class ZEPHLIN_EXPORT ScsiTransport {
 public:
  virtual ~ScsiTransport();

  // Mounted volumes in mount-table order. Default: the system mount table.
  virtual std::vector<ScsiVolume> mountedVolumes();
  // The registry entries of the device named `deviceName`: 0 and the
  // entries (none when no device has that name), or an error when the
  // registry could not be searched. Default: sysfs.
  virtual int findEntries(const std::string& deviceName, std::vector<unsigned int>& entries);
  // The parents of an entry, nearest first: 0, or an error for an entry the
  // registry does not know. Default: sysfs parents.
  virtual int parents(unsigned int entry, std::vector<unsigned int>& parents);
  // The node of the entry's SCSI task interface, empty when the entry has
  // none. Default: the device node of a whole SCSI disk.
  virtual std::string taskNode(unsigned int entry);
  // Opens a node taskNode() gave: a channel, or null with `error` set.
  virtual std::unique_ptr<ScsiChannel> open(const std::string& node, int& error) = 0;
};

// setScsiTransport, which installs another implementation, is declared in
// <zephlin/testing.h>.
