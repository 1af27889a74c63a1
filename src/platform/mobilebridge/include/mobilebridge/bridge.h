// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The mobile-device bridge: the operations of the platform's mobile-device
// framework under the framework's own names, over a replaceable backend
// (mobilebridge/backend.h).
//
// Conventions
// - Result codes: 0 is success; every failure is one of the codes of
//   mobilebridge/result_codes.h, the same in every backend. Pairing answers
//   kAMDPasswordProtectedError for a device locked by a passcode,
//   kAMDPairingDialogResponsePendingError while the trust dialog waits and
//   kAMDUserDeniedPairingError when the user declined; validating and
//   starting a session answer kAMDInvalidPairRecordError when the device no
//   longer accepts the host's pair record.
// - Framework values are libplist nodes. A value returned by a Copy or Create
//   operation belongs to the caller (plist_free); a value passed in is
//   borrowed. Framework strings are PLIST_STRING nodes.
// - Handles (am_device, am_recovery_device, AFC objects) are opaque. Device
//   handles stay valid for the life of the backend: calls on the handle of a
//   device that has gone fail with kAMDNotConnectedError; a handle the
//   backend never gave out gives kAMDNotFoundError.
// - What does not depend on the backend is checked here, before any backend
//   is called, so that every backend answers it alike: a service connection
//   number or file-service connection never handed out by these functions
//   (or closed) gives kAMDNotFoundError, one whose device has left
//   kAMDNotConnectedError; pairing, validating, starting a session, setting
//   a value or starting a service on a device without a held connection
//   gives kAMDNotConnectedError (so after its departure), and setting a
//   value or starting a service without a started session
//   kAMDSessionInactiveError.
// - Callbacks arrive on a thread of the backend, never on the subscriber's.

#include <mobilebridge/export.h>
#include <mobilebridge/result_codes.h>
#include <mobilebridge/types.h>

#include <plist/plist.h>

#include <QString>

#include <cstddef>
#include <cstdint>

enum : uint32_t { kCFStringEncodingUTF8 = 0x08000100 };

enum : int {
  kCFPropertyListXMLFormat_v1_0 = 100,
  kCFPropertyListBinaryFormat_v1_0 = 200,
};

// --- setup ---
// Loads the backend's services (creating the default backend when none was
// installed). Above 0: loaded.
MOBILEBRIDGE_EXPORT int Load();
MOBILEBRIDGE_EXPORT void amSetMobileLibPath(const QString& path);
MOBILEBRIDGE_EXPORT QString amMobileLibPath();
// The framework version to emulate: a text in static storage, and its setter
// (0 on success, -1 for a null text).
MOBILEBRIDGE_EXPORT const char* getiTunesVersion();
MOBILEBRIDGE_EXPORT int setiTunesVersion(const char* version);

// --- notifications ---
MOBILEBRIDGE_EXPORT int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int unused1,
                                                      unsigned int unused2, void* context,
                                                      am_device_notification** subscription);
// Cancels a subscription. When it returns, the callback is not running on any
// other thread and will not be called again.
MOBILEBRIDGE_EXPORT int AMDeviceNotificationUnsubscribe(am_device_notification* subscription);
MOBILEBRIDGE_EXPORT int AMRestoreRegisterForDeviceNotifications(am_restore_device_notification_callback dfuConnect,
                                                                am_restore_device_notification_callback recoveryConnect,
                                                                am_restore_device_notification_callback dfuDisconnect,
                                                                am_restore_device_notification_callback recoveryDisconnect,
                                                                unsigned int unused, void* context);
// Cancels every recovery/DFU registration made with this context, with the
// same guarantee as AMDeviceNotificationUnsubscribe.
MOBILEBRIDGE_EXPORT int AMRestoreUnregisterForDeviceNotifications(void* context);

// Notification proxy, on a service connection of
// "com.apple.mobile.notification_proxy".
MOBILEBRIDGE_EXPORT int AMDObserveNotification(uint32_t connection, plist_t name);
MOBILEBRIDGE_EXPORT int AMDListenForNotifications(uint32_t connection, am_notification_callback callback, void* context);
MOBILEBRIDGE_EXPORT int AMDPostNotification(uint32_t connection, plist_t name, plist_t userInfo);

// --- connection ---
// Connections and sessions are owned, not counted. A caller is one thread
// working on one device:
// - AMDeviceConnect that succeeds gives the caller one hold on the device's
//   lockdown connection; AMDeviceDisconnect gives one of the caller's holds
//   back. A disconnect from a caller that holds nothing (such as the one that
//   begins a backup-encryption query) is a no-op giving 0: it never closes a
//   connection that another caller is using.
// - AMDeviceStartSession and AMDeviceStopSession hold and release the
//   device's session in the same way. A caller's session holds end with its
//   last connection hold.
// - The backend connects for the first hold on the device and disconnects
//   when the last one is given back; it starts the session for the first
//   session hold and stops it with the last. Every other call is answered by
//   the bridge (and still reported to the backend, see
//   Backend::answeredFromHolds).
// - Calls on one device are serialised while the bridge decides, so two
//   callers connecting at once share one connection; different devices never
//   wait for each other. Installing another backend forgets every hold.
MOBILEBRIDGE_EXPORT int AMDeviceConnect(am_device* device);
// 1: paired; 0: the host holds no pair record the device accepts;
// kAMDMuxError: the host's records could not be read (usbmuxd out of
// reach), so the device is not known to be unpaired and pairing it would
// be wrong: AMDeviceValidatePairing then fails the same way, and the
// caller tries again later.
MOBILEBRIDGE_EXPORT int AMDeviceIsPaired(am_device* device);
MOBILEBRIDGE_EXPORT int AMDevicePair(am_device* device);
MOBILEBRIDGE_EXPORT int AMDeviceValidatePairing(am_device* device);
MOBILEBRIDGE_EXPORT int AMDeviceStartSession(am_device* device);
MOBILEBRIDGE_EXPORT int AMDeviceStopSession(am_device* device);
MOBILEBRIDGE_EXPORT int AMDeviceDisconnect(am_device* device);
MOBILEBRIDGE_EXPORT int AMDeviceGetInterfaceType(am_device* device);  // 1: USB
MOBILEBRIDGE_EXPORT plist_t AMDeviceCopyDeviceIdentifier(am_device* device);

// --- values ---
// domain and key may be null (default domain, whole domain).
MOBILEBRIDGE_EXPORT plist_t AMDeviceCopyValue(am_device* device, plist_t domain, plist_t key);
MOBILEBRIDGE_EXPORT int AMDeviceSetValue(am_device* device, plist_t domain, plist_t key, plist_t value);

// --- services ---
MOBILEBRIDGE_EXPORT int AMDeviceStartService(am_device* device, plist_t name, uint32_t* connection);
MOBILEBRIDGE_EXPORT int AMDeviceSecureStartService(am_device* device, plist_t name, plist_t options, uint32_t* connection);
// Sends a dictionary in the given property-list format (100 XML, 200 binary).
MOBILEBRIDGE_EXPORT int AMDServiceConnectionSendMessage(uint32_t connection, plist_t message, int format);
// Receives one message (owned by the caller) and its format.
MOBILEBRIDGE_EXPORT int AMDServiceConnectionReceiveMessage(uint32_t connection, plist_t* message, int* format);
// Closes a service connection. 0 is ignored (gives 0); a connection whose
// device left is closed and gives 0.
MOBILEBRIDGE_EXPORT int AMDServiceConnectionInvalidate(uint32_t connection);

// --- file service (AFC) ---
// Opens a file-service connection over a started "com.apple.afc" service
// connection; the host stores it in the device's mobile record.
MOBILEBRIDGE_EXPORT int AFCConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection);
MOBILEBRIDGE_EXPORT int AFCConnectionClose(AFCConnectionRef connection);
MOBILEBRIDGE_EXPORT int AFCDirectoryCreate(AFCConnectionRef connection, const char* path);
MOBILEBRIDGE_EXPORT int AFCDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory);
// Next entry name (owned by the directory handle, valid until the next call),
// or null at the end.
MOBILEBRIDGE_EXPORT int AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry);
MOBILEBRIDGE_EXPORT int AFCDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory);
MOBILEBRIDGE_EXPORT int AFCFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info);
// Next key/value pair (owned by the information handle, valid until the next
// call); both null at the end.
MOBILEBRIDGE_EXPORT int AFCKeyValueRead(AFCDictionaryRef info, char** key, char** value);
MOBILEBRIDGE_EXPORT int AFCKeyValueClose(AFCDictionaryRef info);
// mode 2: read and write.
MOBILEBRIDGE_EXPORT int AFCFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file);
// *length: capacity in, bytes read out.
MOBILEBRIDGE_EXPORT int AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length);
MOBILEBRIDGE_EXPORT int AFCFileRefLock(AFCConnectionRef connection, AFCFileRef file);
MOBILEBRIDGE_EXPORT int AFCFileRefUnlock(AFCConnectionRef connection, AFCFileRef file);
MOBILEBRIDGE_EXPORT int AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file);
MOBILEBRIDGE_EXPORT int AFCRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath);

// --- recovery and DFU ---
MOBILEBRIDGE_EXPORT uint64_t AMRecoveryModeDeviceGetECID(am_recovery_device* device);
MOBILEBRIDGE_EXPORT uint64_t AMDFUModeDeviceGetECID(am_recovery_device* device);
MOBILEBRIDGE_EXPORT int AMRecoveryModeDeviceSetAutoBoot(am_recovery_device* device, uint8_t autoBoot);
MOBILEBRIDGE_EXPORT int AMRecoveryModeDeviceReboot(am_recovery_device* device);

// --- text ---
// A new string node from a NUL-terminated text; encoding 0x08000100 is UTF-8,
// any other value reads the text as Latin-1. Null text gives null.
MOBILEBRIDGE_EXPORT plist_t CStr2CFString(const char* text, uint32_t encoding);
// A new NUL-terminated UTF-8 copy of a string node, or null; release with FreeCStr.
MOBILEBRIDGE_EXPORT char* CFStr2CStrUtf8(plist_t string);
MOBILEBRIDGE_EXPORT void FreeCStr(char* text);
