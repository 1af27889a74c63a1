// SPDX-License-Identifier: LGPL-2.1-or-later
// The registration of the manager's device callbacks with the bridge: the
// device callback and the four recovery/DFU callbacks.
#include <zephlin/sync_lock.h>

#include "mobile/device_notifications.h"

#include <mobilebridge/bridge.h>
#include <supportkit/log.h>

extern "C" {

int mobileDeviceNotificationSubscribe(am_device_notification_callback deviceCallback,
                                      am_restore_device_notification_callback dfuConnect,
                                      am_restore_device_notification_callback recoveryConnect,
                                      am_restore_device_notification_callback dfuDisconnect,
                                      am_restore_device_notification_callback recoveryDisconnect, void* context) {
  am_device_notification* subscription = nullptr;
  bool restoreRegistered = false;
  return subscribeDeviceNotifications(deviceCallback, dfuConnect, recoveryConnect, dfuDisconnect, recoveryDisconnect,
                                      context, &subscription, &restoreRegistered);
}

}  // extern "C"

int subscribeDeviceNotifications(am_device_notification_callback deviceCallback,
                                 am_restore_device_notification_callback dfuConnect,
                                 am_restore_device_notification_callback recoveryConnect,
                                 am_restore_device_notification_callback dfuDisconnect,
                                 am_restore_device_notification_callback recoveryDisconnect, void* context,
                                 am_device_notification** subscription, bool* restoreRegistered) {
  if (subscription) *subscription = nullptr;
  if (restoreRegistered) *restoreRegistered = false;
  if (!context) return 1;

  int result = 1;
  am_device_notification* handle = nullptr;
  const int subscribed = AMDeviceNotificationSubscribe(deviceCallback, 0, 0, context, &handle);
  if (subscribed != 0) {
    Log("ZEPH", 2, "device notification result:%u", static_cast<unsigned>(subscribed));
    result = -1;
  } else if (subscription) {
    *subscription = handle;
  }

  const int registered = AMRestoreRegisterForDeviceNotifications(dfuConnect, recoveryConnect, dfuDisconnect,
                                                                 recoveryDisconnect, 0, context);
  if (registered != 0) {
    Log("ZEPH", 2, "device notification for dfu result:%u", static_cast<unsigned>(registered));
    return -1;
  }
  if (restoreRegistered) *restoreRegistered = true;
  return result;
}
