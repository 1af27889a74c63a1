// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// An in-process backend with scriptable virtual devices, for tests and the
// demo host. It behaves like the real framework where the library relies on
// it:
// - Callbacks (device arrival and departure, recovery/DFU arrival and
//   departure, forwarded device notifications) run on the backend's one event
//   thread. Attaching or detaching a device queues them; subscribing queues a
//   connected message for every device already attached.
// - Unsubscribing, unregistering and invalidating a listening connection wait
//   for a callback of theirs that is running on the event thread, unless they
//   are called from inside a callback.
// - Lockdown values need a connection; setting values and starting services
//   need a started session. Scripted values are kept as bytes and handed over
//   through the parsing gate, as the real channel hands a device's replies.
// - Handles stay valid for the life of the backend: calls on a detached
//   device fail with a non-zero result. Unknown handles are never
//   dereferenced.
// - Every call the bridge forwards is appended to an ordered call log.
//
// Scripting and inspection functions may be called from any thread,
// including from inside a callback. Values passed to them are copied: the
// caller keeps what it passes. Values they return belong to the caller.

#include <mobilebridge/backend.h>
#include <mobilebridge/export.h>
#include <mobilebridge/result_codes.h>
#include <mobilebridge/types.h>

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mobilebridge {

// One forwarded bridge call.
struct BridgeCall {
  std::string operation;  // the bridge function's name, e.g. "AMDeviceConnect"
  // The device concerned: its identifier, "ecid:<decimal>" for recovery and
  // DFU devices, "?" for an unknown handle, empty when no device is involved.
  std::string device;
  // What the call was about: "<domain>" or "<domain>:<key>" for lockdown
  // values (the default domain is the empty text), the service name for
  // service starts and connection calls, the notification name, or the
  // file-service path ("old -> new" for renames). Empty when none applies.
  std::string detail;
  // The result code; for calls that give a value: 0 when one was given, -1
  // when not.
  int result = 0;
};

class MOBILEBRIDGE_EXPORT SimulatedBackend : public Backend {
 public:
  // Non-zero results the simulation gives when no result was scripted: the
  // codes of the shared table that the real backend gives in the same case.
  static constexpr int kNotConnected = kAMDNotConnectedError;        // detached device or no connection
  static constexpr int kNoSession = kAMDSessionInactiveError;        // needs a started session
  static constexpr int kInvalidArgument = kAMDInvalidArgumentError;  // null or ill-typed argument
  static constexpr int kNotFound = kAFCObjectNotFound;               // file service: no such path
  static constexpr int kExists = kAFCObjectExists;                   // file service: path exists
  static constexpr int kBusy = kAFCOperationWouldBlock;              // file service: locked by another client
  static constexpr int kNoMessage = kAMDTimeOutError;                // nothing to receive: the wait runs out
  // A reply the parsing gate refuses: kAMDBadHeaderError, or for one too
  // deep or too large kAMDAnswerTooDeepError / kAMDAnswerTooLargeError, as
  // on the real channel.
  static constexpr int kBadMessage = kAMDBadHeaderError;

  SimulatedBackend();
  ~SimulatedBackend() override;
  SimulatedBackend(const SimulatedBackend&) = delete;
  SimulatedBackend& operator=(const SimulatedBackend&) = delete;

  // ---------------- devices ----------------

  // Creates a device, not yet attached, so that it can be scripted first. It
  // starts paired, on USB (interface type 1), with empty lockdown domains and
  // a file tree holding "/" and an empty "/com.apple.itunes.lock_sync".
  am_device* addDevice(const std::string& identifier);
  // Plugs the device in: connected message (1) to every subscription.
  void attach(am_device* device);
  // Unplugs it: drops its connection and session, disconnected message (2).
  void detach(am_device* device);
  // Queues an arbitrary message for the device to every subscription.
  void announce(am_device* device, uint32_t message);

  // Recovery-mode and DFU-mode devices, attached at once (connect callback).
  // They leave as libirecovery 1.0.0 reports it, with mode 0, resolved by
  // ECID (mobilebridge/recovery_devices.h); the same ECID in the same mode
  // gives the same handle again.
  am_recovery_device* addRecoveryDevice(uint64_t ecid);
  am_recovery_device* addDfuDevice(uint64_t ecid);
  // Detaches it (disconnect callback of its mode).
  void removeRecoveryDevice(am_recovery_device* device);
  // Queues the connect (true) or disconnect (false) callback of its mode
  // again, whatever its state.
  void announceRecovery(am_recovery_device* device, bool connected);

  // ---------------- scripted answers ----------------

  // Forces the result of a bridge operation, by its function name:
  // - on a device ("AMDeviceConnect", "AMDevicePair" (e.g.
  //   kAMDPasswordProtectedError), "AMDeviceValidatePairing" (e.g.
  //   kAMDInvalidPairRecordError), "AMDeviceStartSession", "AMDeviceSetValue",
  //   "AMDPostNotification", "AMDServiceConnectionSendMessage",
  //   "AFCFileRefOpen", "AFCFileRefRead" ...): a non-zero result makes the
  //   call fail without effect; 0 makes it succeed where it otherwise would
  //   have failed for a reason of the device's state.
  // - on a recovery/DFU device ("AMRecoveryModeDeviceSetAutoBoot",
  //   "AMRecoveryModeDeviceReboot").
  // - globally ("Load" (default 1), "AMDeviceNotificationSubscribe",
  //   "AMRestoreRegisterForDeviceNotifications").
  void setResult(am_device* device, const std::string& operation, int result);
  void setResult(am_recovery_device* device, const std::string& operation, int result);
  void setResult(const std::string& operation, int result);
  void clearResult(am_device* device, const std::string& operation);

  // The answer of AMDeviceIsPaired (a successful AMDevicePair pairs too).
  void setPaired(am_device* device, bool paired);
  // The device no longer accepts the host's pair record: validation and
  // session start give kAMDInvalidPairRecordError, after which
  // AMDeviceIsPaired gives 0 until a pairing replaces the record.
  void rejectPairRecord(am_device* device);
  // The trust dialog shows on the device: pairing gives
  // kAMDPairingDialogResponsePendingError until it is answered. "Trust"
  // pairs the device and queues the paired message (ADNCI_MSG_PAIRED), as
  // usbmuxd does; "Don't Trust" makes pairing give
  // kAMDUserDeniedPairingError.
  void showTrustDialog(am_device* device);
  void answerTrustDialog(am_device* device, bool trust);
  // A device that stops answering: calls of the operation
  // ("AMDeviceConnect" or "AMDeviceCopyValue") wait until released; and how
  // many calls wait now.
  void stallCalls(am_device* device, const std::string& operation, bool stalled);
  int stalledCalls() const;
  // Result of starting one service (0: starts).
  void setServiceResult(am_device* device, const std::string& service, int result);
  void setInterfaceType(am_device* device, int type);

  // Lockdown domains; "" is the default domain. A domain is kept as the
  // bytes the device sends (a value as a binary list, a text as given) and
  // reaches the library through the parsing gate on every read, as a real
  // device's reply does: a domain the gate refuses reads as none. A null
  // value or empty bytes remove the domain. The Xml form gives whether the
  // text is a property list, one the gate refuses included (it is kept
  // either way).
  void setDomain(am_device* device, const std::string& domain, plist_t value);
  bool setDomainXml(am_device* device, const std::string& domain, const std::string& xml);
  void setDomainBytes(am_device* device, const std::string& domain, const std::string& bytes);
  // A copy of a domain (caller frees), read through the gate, or null.
  plist_t copyDomain(am_device* device, const std::string& domain) const;

  // Replies an installation-proxy connection gives after a "Browse" request,
  // in order, kept as bytes as the domains are; once they run out, receiving
  // fails with kNoMessage. A reply the gate refuses fails the receive as on
  // the real channel (kBadMessage and its kin).
  void addBrowseReply(am_device* device, plist_t reply);
  bool addBrowseReplyXml(am_device* device, const std::string& xml);
  void addBrowseReplyBytes(am_device* device, const std::string& bytes);
  // The last message sent on an installation-proxy connection (caller
  // frees), or null.
  plist_t copyLastRequest(am_device* device) const;

  // ---------------- file service ----------------

  // A file-service connection to the device, as a host would store in the
  // device's mobile record. Not logged as a bridge call. The bridge takes
  // it as one it handed out (adoptFileConnection) when this backend is the
  // current one.
  AFCConnectionRef openFileService(am_device* device);
  // Adds a directory or file (parents are created as needed).
  void addDirectory(am_device* device, const std::string& path);
  void addFile(am_device* device, const std::string& path, const std::string& contents);
  // Replaces the key/value pairs the file service reports for a path
  // (normally "st_size", "st_blocks", "st_nlink", "st_ifmt").
  void setFileInfo(am_device* device, const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& info);
  // Another sync client holds (true) or releases the lock of a file.
  void setLockedByOtherClient(am_device* device, const std::string& path, bool locked);
  bool exists(am_device* device, const std::string& path) const;
  bool isDirectory(am_device* device, const std::string& path) const;
  std::string fileContents(am_device* device, const std::string& path) const;
  // Whether a file reference of ours holds the file's lock; whether any file
  // reference on it is open.
  bool isLockedByUs(am_device* device, const std::string& path) const;
  bool isOpen(am_device* device, const std::string& path) const;

  // ---------------- notification proxy ----------------

  // Names posted (successfully) and observed on the device's
  // notification-proxy connections, in order.
  std::vector<std::string> posts(am_device* device) const;
  std::vector<std::string> observations(am_device* device) const;
  // Whether a listener is registered on an open connection of the device.
  bool hasListener(am_device* device) const;
  // Forwards a notification: queues the listener callback of every open
  // connection of the device that observes the name.
  void deliverNotification(am_device* device, const std::string& name);
  // Open service connections of the device for a service.
  int openConnections(am_device* device, const std::string& service) const;

  // ---------------- events ----------------

  // Waits until no callback is queued or running (returns at once on the
  // event thread).
  void waitIdle();
  int subscriptionCount() const;          // live device subscriptions
  int restoreRegistrationCount() const;   // live recovery/DFU registrations

  // ---------------- call log ----------------

  std::vector<BridgeCall> calls() const;
  // Operation names in order; only the given device's when one is named.
  std::vector<std::string> operations(const std::string& device = std::string()) const;
  size_t count(const std::string& operation, const std::string& device = std::string()) const;
  // Empties the log and restarts its numbering.
  void clearCalls();
  // Makes the call with this number (1 = the first call logged after the
  // last clearCalls) fail with `result` (null for calls that give a value),
  // without effect.
  void failCall(size_t ordinal, int result);

  // ---------------- Backend ----------------

  const char* name() const override;
  int load() override;
  int subscribe(am_device_notification_callback callback, void* context,
                am_device_notification** subscription) override;
  int unsubscribe(am_device_notification* subscription) override;
  int registerRestore(am_restore_device_notification_callback dfuConnect,
                      am_restore_device_notification_callback recoveryConnect,
                      am_restore_device_notification_callback dfuDisconnect,
                      am_restore_device_notification_callback recoveryDisconnect, void* context) override;
  int unregisterRestore(void* context) override;
  int observeNotification(uint32_t connection, plist_t name) override;
  int listenForNotifications(uint32_t connection, am_notification_callback callback, void* context) override;
  int postNotification(uint32_t connection, plist_t name, plist_t userInfo) override;
  int connect(am_device* device) override;
  int isPaired(am_device* device) override;
  int pair(am_device* device) override;
  int validatePairing(am_device* device) override;
  int startSession(am_device* device) override;
  int stopSession(am_device* device) override;
  int disconnect(am_device* device) override;
  int interfaceType(am_device* device) override;
  plist_t copyDeviceIdentifier(am_device* device) override;
  plist_t copyValue(am_device* device, plist_t domain, plist_t key) override;
  int setValue(am_device* device, plist_t domain, plist_t key, plist_t value) override;
  int startService(am_device* device, plist_t name, plist_t options, bool secure, uint32_t* connection) override;
  int sendMessage(uint32_t connection, plist_t message, int format) override;
  int receiveMessage(uint32_t connection, plist_t* message, int* format) override;
  int invalidateConnection(uint32_t connection) override;
  int afcConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection) override;
  int afcConnectionClose(AFCConnectionRef connection) override;
  int afcDirectoryCreate(AFCConnectionRef connection, const char* path) override;
  int afcDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) override;
  int afcDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) override;
  int afcDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) override;
  int afcFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) override;
  int afcKeyValueRead(AFCDictionaryRef info, char** key, char** value) override;
  int afcKeyValueClose(AFCDictionaryRef info) override;
  int afcFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) override;
  int afcFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) override;
  int afcFileRefLock(AFCConnectionRef connection, AFCFileRef file) override;
  int afcFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) override;
  int afcFileRefClose(AFCConnectionRef connection, AFCFileRef file) override;
  int afcRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) override;
  int answeredFromHolds(const char* operation, am_device* device, int result) override;
  uint64_t recoveryECID(am_recovery_device* device) override;
  uint64_t dfuECID(am_recovery_device* device) override;
  int recoverySetAutoBoot(am_recovery_device* device, uint8_t autoBoot) override;
  int recoveryReboot(am_recovery_device* device) override;

 private:
  struct State;
  class Call;
  std::unique_ptr<State> m_state;
};

}  // namespace mobilebridge
