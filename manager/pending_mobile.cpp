// PENDING(mobile): placeholders so the library links while mobile arrival and
// departure are being written. Deleted when they land.
#include <zephlin/ipodmedium.h>

// Gives the mobile side of IPodMedium bodies that read no argument and change no state. Where a
// result is due it is fixed, false, -1 or null, whatever the caller passes.
bool IPodMedium::startIPhoneDetect() { return false; }
void IPodMedium::retryConnect(IIPod*) {}
int IPodMedium::rebootDevice(void*) { return -1; }
void IPodMedium::unsubscribeMobile() {}
void IPodMedium::waitForRetries() {}
void IPodMedium::AMDnotification(am_device_notification_callback_info*, void*) {}
void IPodMedium::AMDFUConnectNotification(am_recovery_device*, void*) {}
void IPodMedium::AMDFUDiconnectNotification(am_recovery_device*, void*) {}
void IPodMedium::AMRecoveryConnectNotification(am_recovery_device*, void*) {}
void IPodMedium::AMRecoveryDisconnectNotification(am_recovery_device*, void*) {}
void IPodMedium::AMDHandleNormalNotification(int, void*, void*) {}
int IPodMedium::mobileDeviceNotification(int, am_device*, IPod*, AMobileDeviceStatus*, IPod*) { return -1; }
int IPodMedium::listenDeviceChange(int, void*) { return -1; }
void* IPodMedium::doRetryConnect(void*) { return nullptr; }
void IPodMedium::handleUnNormalDevice(am_recovery_device*, IPod_Event_Type) {}
// A free function, unlike the members above, so no class declaration checks it: a changed
// parameter list would define another overload and leave callers of the declared one unlinked.
void notifyUnNormalDevice(am_recovery_device*, void*, IPod_Event_Type) {}
