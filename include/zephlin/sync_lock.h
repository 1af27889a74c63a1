// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The sync lock of a mobile device, and the subscription of the manager's
// device callbacks.

#include <zephlin/export.h>
#include <zephlin/mobile_record.h>

extern "C" {

// Announces a sync on the record's notification-proxy connection and takes
// the lock of "/com.apple.itunes.lock_sync" on its file-service connection
// (up to 15 attempts, 200 microseconds apart). 1 when the lock is held and
// the start was announced, else 0. The record is borrowed; its lockFileRef
// is set while the lock file is open, also after some failures, so that
// endSync can close it. Blocks the calling thread for at most about 3 ms of
// pauses plus the device calls. Not for two threads on one record at once.
ZEPHLIN_EXPORT int beginSync(_mobile_t* mobile);

// Releases and closes the lock file and announces the end of the sync. 1 when
// the end was announced, else 0; a record without notification connection
// or without an open lock file gives 0 and is not touched.
ZEPHLIN_EXPORT int endSync(_mobile_t* mobile);

// Registers the device callback and the four recovery/DFU callbacks with
// `context`. 1 when both registrations succeeded (and, registering nothing,
// for a null context), -1 when either failed; a registration that succeeded
// stays in place. The callbacks run on the bridge's event thread.
ZEPHLIN_EXPORT int mobileDeviceNotificationSubscribe(am_device_notification_callback deviceCallback,
                                                     am_restore_device_notification_callback dfuConnect,
                                                     am_restore_device_notification_callback recoveryConnect,
                                                     am_restore_device_notification_callback dfuDisconnect,
                                                     am_restore_device_notification_callback recoveryDisconnect,
                                                     void* context);

}  // extern "C"
