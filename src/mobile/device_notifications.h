// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The subscription behind mobileDeviceNotificationSubscribe, also handing
// back what was registered so that the manager can cancel it; not exported.

#include <zephlin/mobile_types.h>

// As mobileDeviceNotificationSubscribe. `*subscription` receives the device
// subscription (null when it failed or nothing was registered) and
// `*restoreRegistered` whether the recovery/DFU callbacks were registered.
int subscribeDeviceNotifications(am_device_notification_callback deviceCallback,
                                 am_restore_device_notification_callback dfuConnect,
                                 am_restore_device_notification_callback recoveryConnect,
                                 am_restore_device_notification_callback dfuDisconnect,
                                 am_restore_device_notification_callback recoveryDisconnect, void* context,
                                 am_device_notification** subscription, bool* restoreRegistered);
