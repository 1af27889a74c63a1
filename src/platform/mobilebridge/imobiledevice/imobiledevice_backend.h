// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The bridge's backend for real devices: iPhone, iPad and iPod touch through
// the system's usbmuxd (libimobiledevice and libusbmuxd; its device
// announcements read by a watch of the library's own, imd_mux_watch.h), and
// devices in recovery or DFU mode through libirecovery.
//
// Threads: device and recovery callbacks run on one dispatch thread of the
// backend, in the order the changes happened. Notification-proxy callbacks
// (AMDListenForNotifications) run on a thread of their own per listening
// connection, which sleeps on the connection's socket until the device
// sends something or the connection is closed: an idle phone wakes nothing.
//
// Waits: every wait on a device is bounded (ImobiledeviceOptions), the
// pairing's included. When a device goes, and for every device when the
// last subscription is cancelled (Uninitialize_Corvane), a call waiting on
// its lockdown connection fails at once with kAMDNotConnectedError, and its
// service connections are closed.
//
// What a device subscriber hears of one phone (one handle per identifier and
// connection type; a phone on USB and Wi-Fi at once has two):
//   ADNCI_MSG_CONNECTED, then ADNCI_MSG_PAIRED each time usbmuxd reports
//   that a pair record was saved for it (after the user tapped "Trust", or
//   after any client paired it, this host included), then
//   ADNCI_MSG_DISCONNECTED; the same phone plugged in again starts over
//   with ADNCI_MSG_CONNECTED under the same handle.
// What a recovery/DFU registration hears of one device: the connect
// callback of the mode it arrived in, then the disconnect callback of that
// same mode, although libirecovery 1.0.0 reports the removal with mode 0.
//
// usbmuxd: its address is libusbmuxd's (USBMUXD_SOCKET_ADDRESS, e.g.
// "UNIX:/path/sock", or /var/run/usbmuxd). When it is not running, load()
// gives 2 instead of 1 and logs which address it tried (tag "ZEPH"); device
// detection still starts and reports devices once usbmuxd appears.

#include <mobilebridge/backend.h>
#include <mobilebridge/export.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mobilebridge {

// Where the backend learns of devices in recovery or DFU mode, and how it
// asks them to change their boot settings. The default is libirecovery; a
// host or a test may supply another.
class MOBILEBRIDGE_EXPORT RecoverySource {
 public:
  enum class Change { Added, Removed };
  // `mode` is the USB product id of the mode the device is in: 0x1227 (DFU),
  // 0x1222 (pre-DFU), 0x1280 to 0x1283 (recovery).
  using Listener = std::function<void(Change change, int mode, uint64_t ecid)>;

  virtual ~RecoverySource();
  // Starts reporting, on any thread; devices already present are reported
  // as added. 0 on success.
  virtual int start(Listener listener) = 0;
  // Stops reporting: when it returns the listener is not running and will
  // not be called again.
  virtual void stop() = 0;
  // Sets the device's "auto-boot" variable and saves it. 0 on success.
  virtual int setAutoBoot(uint64_t ecid, bool enabled) = 0;
  // Reboots the device. 0 on success.
  virtual int reboot(uint64_t ecid) = 0;
};

// The system's source: recovery and DFU devices seen in sysfs and the
// kernel's USB device events (nothing polls, a stop returns at once),
// libirecovery's own event thread only where the kernel's events cannot be
// had; boot settings and reboots through libirecovery.
MOBILEBRIDGE_EXPORT std::shared_ptr<RecoverySource> makeLibirecoverySource();

struct ImobiledeviceOptions {
  // Recovery and DFU devices; null selects libirecovery.
  std::shared_ptr<RecoverySource> recovery;
  // Longest wait for one message on a service connection (property-list
  // services and the file service): a healthy device answers in far less.
  std::chrono::milliseconds serviceTimeout{5000};
  // Longest wait for one lockdown reply (the pairing's too), and for an SSL
  // switch of the lockdown connection.
  std::chrono::milliseconds lockdownTimeout{5000};
  // The client name sent with every lockdown request.
  std::string label = "zephlin";
};

MOBILEBRIDGE_EXPORT std::shared_ptr<Backend> makeImobiledeviceBackend();
MOBILEBRIDGE_EXPORT std::shared_ptr<Backend> makeImobiledeviceBackend(const ImobiledeviceOptions& options);

}  // namespace mobilebridge
