// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The interface behind the bridge's functions. One backend is current at a
// time; the bridge forwards each of its operations to it with the same
// arguments and returns its result unchanged (mobilebridge/bridge.h states the
// contract every backend keeps). Backends: the simulated one
// (mobilebridge/simulated_backend.h, in its own library mobilebridge_sim)
// for tests and the demo, and the
// libimobiledevice one for real devices.

#include <mobilebridge/export.h>
#include <mobilebridge/types.h>

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mobilebridge {

class MOBILEBRIDGE_EXPORT Backend {
 public:
  virtual ~Backend();

  virtual const char* name() const = 0;
  virtual int load() = 0;  // above 0: ready

  virtual int subscribe(am_device_notification_callback callback, void* context,
                        am_device_notification** subscription) = 0;
  virtual int unsubscribe(am_device_notification* subscription) = 0;
  virtual int registerRestore(am_restore_device_notification_callback dfuConnect,
                              am_restore_device_notification_callback recoveryConnect,
                              am_restore_device_notification_callback dfuDisconnect,
                              am_restore_device_notification_callback recoveryDisconnect, void* context) = 0;
  virtual int unregisterRestore(void* context) = 0;

  virtual int observeNotification(uint32_t connection, plist_t name) = 0;
  virtual int listenForNotifications(uint32_t connection, am_notification_callback callback, void* context) = 0;
  virtual int postNotification(uint32_t connection, plist_t name, plist_t userInfo) = 0;

  // The bridge calls connect for the first hold on a device's connection and
  // disconnect for the last, startSession and stopSession likewise for the
  // session (the rule is in mobilebridge/bridge.h); a backend's disconnect
  // also ends a session still running.
  virtual int connect(am_device* device) = 0;
  virtual int isPaired(am_device* device) = 0;
  virtual int pair(am_device* device) = 0;
  virtual int validatePairing(am_device* device) = 0;
  virtual int startSession(am_device* device) = 0;
  virtual int stopSession(am_device* device) = 0;
  virtual int disconnect(am_device* device) = 0;
  virtual int interfaceType(am_device* device) = 0;
  virtual plist_t copyDeviceIdentifier(am_device* device) = 0;

  virtual plist_t copyValue(am_device* device, plist_t domain, plist_t key) = 0;
  virtual int setValue(am_device* device, plist_t domain, plist_t key, plist_t value) = 0;

  virtual int startService(am_device* device, plist_t name, plist_t options, bool secure, uint32_t* connection) = 0;
  virtual int sendMessage(uint32_t connection, plist_t message, int format) = 0;
  virtual int receiveMessage(uint32_t connection, plist_t* message, int* format) = 0;
  virtual int invalidateConnection(uint32_t connection) = 0;

  virtual int afcConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection) = 0;
  virtual int afcConnectionClose(AFCConnectionRef connection) = 0;
  virtual int afcDirectoryCreate(AFCConnectionRef connection, const char* path) = 0;
  virtual int afcDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) = 0;
  virtual int afcDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) = 0;
  virtual int afcDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) = 0;
  virtual int afcFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) = 0;
  virtual int afcKeyValueRead(AFCDictionaryRef info, char** key, char** value) = 0;
  virtual int afcKeyValueClose(AFCDictionaryRef info) = 0;
  virtual int afcFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) = 0;
  virtual int afcFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) = 0;
  virtual int afcFileRefLock(AFCConnectionRef connection, AFCFileRef file) = 0;
  virtual int afcFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) = 0;
  virtual int afcFileRefClose(AFCConnectionRef connection, AFCFileRef file) = 0;
  virtual int afcRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) = 0;

  // A connection or session call ("AMDeviceConnect", "AMDeviceDisconnect",
  // "AMDeviceStartSession", "AMDeviceStopSession") that the bridge answered
  // from the callers' holds without calling the operation above. Gives the
  // result the caller sees; the default gives `result`. The simulated
  // backend records these calls and may fail them as scripted.
  virtual int answeredFromHolds(const char* operation, am_device* device, int result);

  virtual uint64_t recoveryECID(am_recovery_device* device) = 0;
  virtual uint64_t dfuECID(am_recovery_device* device) = 0;
  virtual int recoverySetAutoBoot(am_recovery_device* device, uint8_t autoBoot) = 0;
  virtual int recoveryReboot(am_recovery_device* device) = 0;
};

// Installs the backend the bridge forwards to (null: none). The previous one
// is released once no bridge call is using it.
MOBILEBRIDGE_EXPORT void setBackend(std::shared_ptr<Backend> backend);
// The current backend, or null.
MOBILEBRIDGE_EXPORT std::shared_ptr<Backend> currentBackend();
// A file-service connection `backend` handed to a caller by a way of its
// own rather than through AFCConnectionOpen (the simulated backend's
// openFileService): the bridge takes it as one it handed out, for `device`.
// Ignored unless `backend` is the current backend.
MOBILEBRIDGE_EXPORT void adoptFileConnection(const Backend& backend, AFCConnectionRef connection, am_device* device);
// The backend Load() installs when none is set: the libimobiledevice backend
// when the bridge was built with it, otherwise none (Load() then gives 0).
MOBILEBRIDGE_EXPORT std::shared_ptr<Backend> makeDefaultBackend();

}  // namespace mobilebridge
