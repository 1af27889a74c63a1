// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The devices that usbmuxd reported, and the lockdown connection of each.
//
// A device keeps one entry (and so one handle) per identifier and connection
// type for the life of the backend, so that a handle stays valid after the
// device has gone; calls on it then fail with kAMDNotConnectedError. Each time the
// device appears its generation grows; state made during an earlier
// appearance is dropped when next used.
//
// Connections and sessions are counted: AMDeviceConnect and
// AMDeviceStartSession from two threads (the arrival of a device and a host's
// open()) share one lockdown connection and one session, which end with the
// last AMDeviceDisconnect and AMDeviceStopSession. A final disconnect also
// ends a session left running.

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <mobilebridge/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mobilebridge {
namespace imd {

struct DeviceEntry {
  DeviceEntry(std::string id, int type) : udid(std::move(id)), connectionType(type) {}
  ~DeviceEntry();

  am_device* handle() { return reinterpret_cast<am_device*>(this); }

  const std::string udid;
  const int connectionType;  // 1 USB, 2 network
  std::atomic<bool> present{false};
  std::atomic<uint32_t> muxHandle{0};
  std::atomic<uint64_t> generation{0};

  // Lockdown state, guarded by `op`. Calls on one device are serialised.
  std::mutex op;
  idevice_t device = nullptr;
  lockdownd_client_t lockdown = nullptr;
  uint64_t lockdownGeneration = 0;
  int connectCount = 0;
  int sessionCount = 0;
  std::string sessionId;
};

class DeviceRegistry {
 public:
  // The entry behind a handle, or null for a handle this registry never gave.
  std::shared_ptr<DeviceEntry> find(am_device* handle) const;
  // Marks the device present (creating its entry on first sight). Gives the
  // entry and whether it was absent before.
  std::shared_ptr<DeviceEntry> attach(const std::string& udid, int connectionType, uint32_t muxHandle,
                                      bool* arrived);
  // Marks the device absent; gives its entry when it was present.
  std::shared_ptr<DeviceEntry> detach(const std::string& udid, int connectionType);
  std::vector<std::shared_ptr<DeviceEntry>> presentDevices() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<DeviceEntry>> m_entries;
};

// Lockdown operations on one device; each takes the device's `op` lock.
class Lockdown {
 public:
  explicit Lockdown(std::string label) : m_label(std::move(label)) {}

  int connect(DeviceEntry& device);
  int disconnect(DeviceEntry& device);
  int isPaired(DeviceEntry& device);
  int pair(DeviceEntry& device);
  int validatePairing(DeviceEntry& device);
  int startSession(DeviceEntry& device);
  int stopSession(DeviceEntry& device);
  plist_t copyValue(DeviceEntry& device, const char* domain, const char* key);
  int setValue(DeviceEntry& device, const char* domain, const char* key, plist_t value);
  // Asks lockdown to start a service; gives its port and whether it wants SSL.
  int startService(DeviceEntry& device, const char* name, uint16_t* port, bool* ssl);

 private:
  // With `op` held: drops a connection made during an earlier appearance
  // and tells whether a usable connection exists.
  bool connectedLocked(DeviceEntry& device);
  void closeLocked(DeviceEntry& device);

  const std::string m_label;
};

// The pair record usbmuxd keeps for a device, parsed; null when none.
plist_t readPairRecord(const std::string& udid);

}  // namespace imd
}  // namespace mobilebridge
