// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Apple devices in recovery or DFU mode as the kernel shows USB devices:
// each has a node /dev/bus/usb/BBB/DDD (devtmpfs makes it, after the
// device's sysfs folder with its "busnum", "devnum", "idVendor",
// "idProduct" and "serial"). The watch looks at sysfs when it starts, then
// sleeps in inotify on those folders (on the nearest folder that exists,
// while /dev/bus/usb does not) until a node comes or goes or the watch
// stops. Nothing polls: an idle system wakes the thread never, unrelated
// devices (disks, loops, mounts) wake it never while /dev/bus/usb exists,
// and stopping it is a write and a join.
//
// What libirecovery 1.0.0's event thread reports, without it: that thread
// looks for changes and for its end every 100 ms, so it wakes ten times a
// second while any subscription lasts and its unsubscription waits up to
// 200 ms for it; and its destructor frees what the thread reads, so a
// process exiting while it runs must first wait for that join. The devices
// it reports are those of Apple's vendor id with a product id of DFU
// (0x1227), pre-DFU (0x1222) or recovery (0x1280 to 0x1283) mode; the ECID
// is read from the serial-number text ("... ECID:<hex> ..."), as
// irecv_load_device_info_from_iboot_string reads it. A device node libusb
// (and so libirecovery) could open is what this watch sees.

#include "imobiledevice_backend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mobilebridge {
namespace imd {

// The ECID in a recovery or DFU device's serial-number text; 0 when none.
uint64_t ecidOfSerial(const std::string& serial);

// What the sysfs folder of a USB device says: true for an Apple device in
// one of the modes above, with its product id as *mode and its ECID.
bool readRecoveryDevice(const std::string& deviceFolder, int* mode, uint64_t* ecid);

class UsbRecoveryWatch {
 public:
  // Where sysfs and the device nodes are ("/sys", "/dev"; tests give
  // folders of their own).
  explicit UsbRecoveryWatch(std::string sysfs = "/sys", std::string dev = "/dev");
  ~UsbRecoveryWatch();
  UsbRecoveryWatch(const UsbRecoveryWatch&) = delete;
  UsbRecoveryWatch& operator=(const UsbRecoveryWatch&) = delete;

  // Reports the devices present as added, then each change, on the
  // watch's thread. kAMDRecoveryError without inotify, kAMDNoResourcesError
  // without a thread; 0 on success, and when already started.
  int start(RecoverySource::Listener listener);
  // When it returns, the listener is not running (unless this is called
  // from it) and will not be called again.
  void stop();

 private:
  struct State;
  const std::string m_sysfs;
  const std::string m_dev;
  std::shared_ptr<State> m_state;
};

}  // namespace imd
}  // namespace mobilebridge
