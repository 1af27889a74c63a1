// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstdint>

// The mobile-device handles, the notification record and its messages: the
// bridge hands them out and the library takes them over under the same
// names, so they sit in the base below both. Hosts compile against these
// names. The bridge's users only store and compare the handles.
struct am_device;               // a normal (iPhone, iPad, iPod touch) device
struct am_recovery_device;      // a device in recovery or DFU mode
struct am_device_notification;  // a device-notification subscription
struct am_afc_connection;       // a file-service (AFC) connection
struct am_afc_dictionary;       // an open file-information listing
struct am_afc_directory;        // an open directory listing

typedef am_afc_connection* AFCConnectionRef;
typedef am_afc_dictionary* AFCDictionaryRef;
typedef am_afc_directory* AFCDirectoryRef;
typedef uint64_t AFCFileRef;

// What the bridge passes to a device-notification callback.
struct am_device_notification_callback_info {
  am_device* device;
  uint32_t message;  // one of the messages below; other values lead nowhere
};

// The messages of a device notification. For one device handle they come in
// this order: CONNECTED, any number of PAIRED, DISCONNECTED; a device that
// returns starts again with CONNECTED.
enum : uint32_t {
  ADNCI_MSG_CONNECTED = 1,     // the device arrived
  ADNCI_MSG_DISCONNECTED = 2,  // the device left
  ADNCI_MSG_PAIRED = 4,        // the host was paired with the device (the user tapped "Trust")
};

typedef void (*am_device_notification_callback)(am_device_notification_callback_info* info, void* context);
typedef void (*am_restore_device_notification_callback)(am_recovery_device* device, void* context);
typedef void (*am_notification_callback)(const void* value, void* context);
