// SPDX-License-Identifier: LGPL-2.1-or-later
// Device-change notifications: a paired device is asked to forward
// application and device-name changes on its notification-proxy connection.
// Nothing acts on them yet; the callback only receives them.
#include <zephlin/ipodmedium.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>

#include <cstdint>

namespace {

const char* const kObservedNotifications[] = {
    "com.apple.mobile.application_installed",
    "com.apple.mobile.application_uninstalled",
    "com.apple.mobile.lockdown.disk_usage_changed",
    "com.apple.mobile.lockdown.device_name_changed",
};

// Called by the bridge for each forwarded notification, with the device
// object as context. It touches nothing, so it needs no lock and is harmless
// however late it comes.
void listenDeviceCallback(const void*, void*) {}

}  // namespace

int IPodMedium::listenDeviceChange(int connection, void* device) {
  const auto serviceConnection = static_cast<uint32_t>(connection);
  for (const char* name : kObservedNotifications) {
    CFTypeHolder text(CStr2CFString(name, kCFStringEncodingUTF8));
    AMDObserveNotification(serviceConnection, text.refValue());
  }
  return AMDListenForNotifications(serviceConnection, listenDeviceCallback, device);
}
