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
// Connections and sessions are plain: connect opens the device's lockdown
// connection (a no-op while it is open), disconnect closes it and ends a
// session left running; startSession and stopSession likewise. Sharing them
// between callers is the bridge's business (its holds, mobilebridge/bridge.h),
// which calls connect for the first hold and disconnect for the last.
//
// Every lockdown wait is bounded by the backend's lockdown timeout, and a
// departure of the device (which the backend's stop reports for every
// device) shuts its lockdown connection down, so a call waiting on it
// returns at once with a failure.

#include "imd_lockdown_client.h"

#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <mobilebridge/types.h>
#include <zephlin/annotated_mutex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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

  // Wakes a thread waiting on the device's lockdown connection: shuts the
  // published connection down. Any thread; it never waits for `op`.
  void shutLockdown();
  // With `op` held, after opening `client` during the appearance
  // `generation`: makes it the connection shutLockdown() reaches. False
  // (nothing published) when the device has left since, as shutLockdown()
  // would then have missed it.
  bool publishLockdown(LockdownClient* client, uint64_t generation) ZEPHLIN_REQUIRES(op);
  // With `op` held, before the published client is destroyed.
  void withdrawLockdown() ZEPHLIN_REQUIRES(op);

  // Lockdown state, guarded by `op`. Calls on one device are serialised.
  // The client is owned here and destroyed only under `op`, after
  // withdrawLockdown(); the wake handle (a pointer under its own mutex,
  // which is held only to publish, withdraw or shut down, never across a
  // wait) is what lets another thread reach it safely.
  zephlin::Mutex op;
  std::unique_ptr<LockdownClient> lockdown ZEPHLIN_GUARDED_BY(op);
  uint64_t lockdownGeneration ZEPHLIN_GUARDED_BY(op) = 0;
  bool sessionActive ZEPHLIN_GUARDED_BY(op) = false;
  std::string sessionId ZEPHLIN_GUARDED_BY(op);
  // The session a pairing validation opened on this connection, kept for
  // the startSession that follows it; empty when none is kept. The caller
  // never sees it running: every other request on the connection stops it
  // first, and the connection's close stops it.
  std::string validationSessionId ZEPHLIN_GUARDED_BY(op);
  // The device's version as libimobiledevice's handshake reads it
  // (major << 16 | minor << 8 | patch), read once per connection: -1 not
  // read yet, kVersionUnknown when the device gave no version that reads as
  // one (libimobiledevice takes that for 0, older than iOS 7; here an
  // unknown version is not taken for an old one).
  static constexpr int kVersionUnknown = -2;
  int version ZEPHLIN_GUARDED_BY(op) = -1;
  // Why the lockdown connection was closed under its holders (a reply late,
  // missing or meant for another request, see LockdownClient::lost), 0 when
  // it was not: until the holders disconnect, every call fails at once with
  // it instead of sending more requests, and the next connect opens a
  // fresh connection.
  int lockdownLost ZEPHLIN_GUARDED_BY(op) = 0;
  bool pairValidated ZEPHLIN_GUARDED_BY(op) = false;  // ValidatePair answered on this connection
  // The host id of a pair record the device refused (invalid host id). Such
  // a record counts as stale: the device is "not paired" until the record
  // changes, so that the host pairs afresh.
  std::string rejectedHostId ZEPHLIN_GUARDED_BY(op);

 private:
  zephlin::Mutex m_wakeMutex ZEPHLIN_ACQUIRED_AFTER(op);
  LockdownClient* m_published ZEPHLIN_GUARDED_BY(m_wakeMutex) = nullptr;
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
  // The present entry of a device, or null.
  std::shared_ptr<DeviceEntry> findPresent(const std::string& udid, int connectionType) const;
  std::vector<std::shared_ptr<DeviceEntry>> presentDevices() const;

 private:
  mutable zephlin::Mutex m_mutex;
  std::vector<std::shared_ptr<DeviceEntry>> m_entries ZEPHLIN_GUARDED_BY(m_mutex);
};

// Lockdown operations on one device; each takes the device's `op` lock.
//
// Pairing as libimobiledevice's own handshake does it: devices older than
// iOS 7 get ValidatePair before their session starts, and a pair record the
// device rejects is replaced by the next AMDevicePair, which makes a new
// record (imd_pair_record.h) and saves it through usbmuxd, as
// lockdownd_pair and `idevicepair pair` do.
//
// A validation proves the pairing by starting a session; that session is
// kept for a startSession right after it (an arrival validates, then starts
// a session for the notification proxy), which then costs no second
// StartSession and SSL handshake. Any other request stops it first.
//
// Every request, the pairing's included, runs on the device's
// LockdownClient, each reply waited for at most `timeout` and read through
// the parsing gate.
//
// usbmuxd out of reach is not "unpaired": isPaired then gives kAMDMuxError
// (not zero: no pairing is asked for), and so do validatePairing and
// startSession, which need the record; the caller tries again later.
class Lockdown {
 public:
  Lockdown(std::string label, std::chrono::milliseconds timeout) : m_label(std::move(label)), m_timeout(timeout) {}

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
  bool connectedLocked(DeviceEntry& device) ZEPHLIN_REQUIRES(device.op);
  void closeLocked(DeviceEntry& device) ZEPHLIN_REQUIRES(device.op);
  // With `op` held: opens and publishes the device's lockdown connection
  // for its appearance `appearance`.
  int openLocked(DeviceEntry& device, uint64_t appearance) ZEPHLIN_REQUIRES(device.op);
  // With `op` held and a connection: ValidatePair with `record` (the pair
  // record usbmuxd keeps, whose host id is `hostId`) for a device older
  // than iOS 7, once per connection; 0 for newer devices.
  int validateOldDeviceLocked(DeviceEntry& device, plist_t record, const std::string& hostId) ZEPHLIN_REQUIRES(device.op);
  // With `op` held and a connection: ValidatePair when the device needs it,
  // then StartSession for the host id of the record usbmuxd keeps (read
  // once). Gives the session's id in *sessionId.
  int openSessionLocked(DeviceEntry& device, std::string* sessionId) ZEPHLIN_REQUIRES(device.op);
  // With `op` held and a connection: stops the session a validation kept
  // (validationSessionId), so that a request other than startSession runs
  // outside a session, as the caller left it. Gives the lost connection's
  // reason when stopping cost the connection, else 0.
  int endValidationSessionLocked(DeviceEntry& device) ZEPHLIN_REQUIRES(device.op);
  // A failure of a device that has left (its lockdown connection was shut
  // down under the call) is kAMDNotConnectedError; other results stay.
  static int leftOr(const DeviceEntry& device, int result);
  // With `op` held, after a request on the device's client: when the client
  // lost its connection, closes it, keeps the reason in lockdownLost and
  // gives it; otherwise gives `result`, or for a failed `result` the gate's
  // refusal of the reply when it refused one (kAMDAnswerTooDeepError,
  // kAMDAnswerTooLargeError).
  int settleLocked(DeviceEntry& device, int result) ZEPHLIN_REQUIRES(device.op);
  // With `op` held and a connection: the pairing's requests and the saving
  // of its record.
  int pairLocked(DeviceEntry& device) ZEPHLIN_REQUIRES(device.op);
  // With `op` held: what a call gets without a usable connection.
  static int unconnectedResult(const DeviceEntry& device) ZEPHLIN_REQUIRES(device.op);
  // With `op` held: notes a rejection of the record with `hostId`.
  static int noteRejection(DeviceEntry& device, const std::string& hostId, lockdownd_error_t error) ZEPHLIN_REQUIRES(device.op);

  const std::string m_label;
  const std::chrono::milliseconds m_timeout;
};

// What reading a device's pair record from usbmuxd found.
enum class PairRecordRead {
  Found,        // a record, parsed
  None,         // usbmuxd answered: it keeps none (or none the gate lets through)
  Unreachable,  // usbmuxd could not be reached or did not answer
};

// The pair record usbmuxd keeps for a device: *record (the caller frees it)
// is set only when Found. A read usbmuxd refuses is tried again a few times
// (retryRefused) before it counts as Unreachable.
PairRecordRead readPairRecord(const std::string& udid, plist_t* record);

}  // namespace imd
}  // namespace mobilebridge
