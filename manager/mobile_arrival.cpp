// SPDX-License-Identifier: LGPL-2.1-or-later
// Mobile devices arriving and leaving: the subscription with the bridge, the
// connection and pairing step of an arrival, departures, recovery/DFU
// devices, retries of failed arrivals and rebooting a recovery-mode device.
#include <zephlin/ipodmedium.h>

#include "manager/device_key_index.h"
#include <zephlin/lockdown.h>

#include "mobile/device_notifications.h"
#include "mobile/lockdown_internal.h"
#include "mobile/lockdown_session.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <supportkit/log.h>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace {

constexpr int kMessageConnected = 1;
constexpr int kMessageDisconnected = 2;
constexpr int kInterfaceUsb = 1;
constexpr size_t kVersionBufferSize = 250;

// What a retry thread works on. `device` is set for requests made by
// retryConnect, which counted the thread in the manager's running retries and
// marked the device as being retried.
struct RetryRequest {
  am_device* handle;
  IPodMedium* manager;
  IIPod* device;
};

// Devices with a retry thread queued or running. An attempt puts its device
// back into the connect-failed list as it starts, so the list alone would
// let a second retryConnect start a second, concurrent attempt.
std::mutex g_retryingMutex;
std::set<IIPod*> g_retrying;

void finishedNotify() { Log("IPODM", 1, "Finished notify"); }

// Arrivals and departures of one device handle at one manager, one at a time.
// The framework's callback thread and retry threads may handle the same
// device at once; both would find the same device object and, when its
// connection fails, both would destroy it. A handler waits here until no
// other handler of the same handle and manager runs.
std::mutex g_handlingMutex;
std::condition_variable g_handlingDone;
std::set<std::pair<const void*, const void*>> g_handling;

class HandlingGuard {
 public:
  HandlingGuard(const void* manager, const void* handle) : m_key(manager, handle) {
    std::unique_lock<std::mutex> lock(g_handlingMutex);
    g_handlingDone.wait(lock, [this] { return g_handling.count(m_key) == 0; });
    g_handling.insert(m_key);
  }
  ~HandlingGuard() {
    {
      std::lock_guard<std::mutex> lock(g_handlingMutex);
      g_handling.erase(m_key);
    }
    g_handlingDone.notify_all();
  }
  HandlingGuard(const HandlingGuard&) = delete;
  HandlingGuard& operator=(const HandlingGuard&) = delete;

 private:
  std::pair<const void*, const void*> m_key;
};

}  // namespace

// ---------------- subscription ----------------

bool IPodMedium::startIPhoneDetect() {
  if (Load() <= 0) {
    Log("zephlin", 0, "load itunes service error!");
    return false;
  }

  // One subscription per manager: a second start while both registrations
  // are in place would deliver every arrival twice. A partial one left by an
  // earlier failure is cancelled and made again.
  am_device_notification* stale = nullptr;
  bool staleRestore = false;
  {
    zephlin::MutexLock lock(m_detectMutex);
    if (m_subscription && m_restoreRegistered) return true;
    std::swap(stale, m_subscription);
    std::swap(staleRestore, m_restoreRegistered);
  }
  if (stale) AMDeviceNotificationUnsubscribe(stale);
  if (staleRestore) AMRestoreUnregisterForDeviceNotifications(this);

  am_device_notification* subscription = nullptr;
  bool restoreRegistered = false;
  const int result = subscribeDeviceNotifications(AMDnotification, AMDFUConnectNotification,
                                                  AMRecoveryConnectNotification, AMDFUDiconnectNotification,
                                                  AMRecoveryDisconnectNotification, this, &subscription,
                                                  &restoreRegistered);
  {
    zephlin::MutexLock lock(m_detectMutex);
    m_subscription = subscription;
    m_restoreRegistered = restoreRegistered;
  }
  if (result > 0) return true;
  Log("zephlin", 0, "device notification error!");
  return false;
}

// Cancels both registrations. The bridge returns from each cancellation only
// once no callback of it runs on another thread, so none reaches this
// manager afterwards.
void IPodMedium::unsubscribeMobile() {
  am_device_notification* subscription = nullptr;
  bool restoreRegistered = false;
  {
    zephlin::MutexLock lock(m_detectMutex);
    std::swap(subscription, m_subscription);
    std::swap(restoreRegistered, m_restoreRegistered);
  }
  if (subscription) AMDeviceNotificationUnsubscribe(subscription);
  if (restoreRegistered) AMRestoreUnregisterForDeviceNotifications(this);
}

// Waits until every retry thread started by retryConnect has left the
// manager: each one counts itself out as its very last use of the manager.
void IPodMedium::waitForRetries() {
  std::unique_lock<std::mutex> lock(m_retryMutex);
  m_retryIdle.wait(lock, [this] { return m_retriesRunning == 0; });
}

// ---------------- callbacks ----------------

void IPodMedium::AMDnotification(am_device_notification_callback_info* info, void* context) {
  if (!info) return;
  AMDHandleNormalNotification(static_cast<int>(info->message), info->device, context);
}

void IPodMedium::AMDFUConnectNotification(am_recovery_device* handle, void* context) {
  notifyUnNormalDevice(handle, context, IPOD_EVENT_DFU_CONNECTED);
}

void IPodMedium::AMDFUDiconnectNotification(am_recovery_device* handle, void* context) {
  notifyUnNormalDevice(handle, context, IPOD_EVENT_DFU_DISCONNECTED);
}

void IPodMedium::AMRecoveryConnectNotification(am_recovery_device* handle, void* context) {
  notifyUnNormalDevice(handle, context, IPOD_EVENT_RECOVERY_CONNECTED);
}

void IPodMedium::AMRecoveryDisconnectNotification(am_recovery_device* handle, void* context) {
  notifyUnNormalDevice(handle, context, IPOD_EVENT_RECOVERY_DISCONNECTED);
}

// ---------------- normal devices ----------------

void IPodMedium::AMDHandleNormalNotification(int message, void* handle, void* manager) {
  auto* self = static_cast<IPodMedium*>(manager);
  auto* amDevice = static_cast<am_device*>(handle);
  if (!self || !amDevice) {
    finishedNotify();
    return;
  }
  if (message == kMessageConnected && AMDeviceGetInterfaceType(amDevice) != kInterfaceUsb) return;

  const HandlingGuard handling(self, amDevice);
  AMobileDeviceStatus status = ARRIVAL_STATUS_REMOVE;
  // A device the host listed itself may be another implementation of IIPod;
  // only the library's own objects take part in an arrival.
  IPod* device = dynamic_cast<IPod*>(self->getIPodByAmdevice(amDevice));
  if (!device) {
    device = new (std::nothrow) IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
    if (!device) {
      finishedNotify();
      return;
    }
    if (plist_t identifier = AMDeviceCopyDeviceIdentifier(amDevice)) {
      char* text = CFStr2CStrUtf8(identifier);
      plist_free(identifier);
      if (text) {
        device->setMontPoint(QString::fromUtf8(text));
        FreeCStr(text);
      }
    }
    self->addIpodToList(device);
  }

  Log("IPODM", 1, "Ready to add for failure handle");
  self->addConnectingInfo(device);
  Log("IPODM", 1, "Added");

  if (self->mobileDeviceNotification(message, amDevice, device, &status, device) < 1) {
    finishedNotify();
    return;
  }

  switch (status) {
    case ARRIVAL_STATUS_DISCARD:
      self->notifyEvent(IPOD_EVENT_DISCARDED, device);
      self->removeIPodFromList(device);
      self->rmConnectFailedInfo(device);
      delete device;
      finishedNotify();
      break;
    case ARRIVAL_STATUS_REMOVE: {
      char identifier[kIdentifierBufferSize] = {0};
      getIdentifier(amDevice, identifier);
      const QString key = QString::fromUtf8(identifier);
      if (!key.isEmpty()) self->removeIPodByMountPoint(key);
      self->rmConnectFailedInfo(device);
      finishedNotify();
      break;
    }
    case ARRIVAL_STATUS_ADD:
      if (!self->addIPod(device)) return;  // stays listed and in the connect-failed list
      self->rmConnectFailedInfo(device);
      finishedNotify();
      break;
    default:
      finishedNotify();
      break;
  }
}

int IPodMedium::mobileDeviceNotification(int message, am_device* handle, IPod* device, AMobileDeviceStatus* status,
                                         IPod* infoTarget) {
  Log("zephlin", 1, "================================================");
  Log("zephlin", 1, "DeviceNotification..... msg: %d", message);
  if (!device || !status) return -1;

  if (message == kMessageDisconnected) {
    notifyEvent(IPOD_EVENT_DISCONNECTED, device);
    *status = ARRIVAL_STATUS_REMOVE;
    return 1;
  }
  if (message != kMessageConnected) return -1;

  // A fresh record for every connected message. The device object keeps
  // every record it was given until it is destroyed, so pointers the host
  // obtained from an earlier arrival stay valid.
  _mobile_t* record = new (std::nothrow) _mobile_t();
  if (!record) return -1;
  record->device = handle;
  device->adoptMobileData(record);

  // Every path below disconnects when the scope ends, after its events; a
  // connection that failed is not disconnected.
  LockdownSession lockdown(handle);
  notifyEvent(IPOD_EVENT_CONNECTING, device);
  if (!lockdown.connected()) {
    Log("zephlin", 1, "connect failed, ret code: %d", lockdown.connectResult());
    notifyEvent(IPOD_EVENT_CONNECT_ERROR, device);
    *status = ARRIVAL_STATUS_DISCARD;
    return 1;
  }

  loadIPhoneInfo(record, infoTarget);

  bool paired = true;
  int pairResult = 0;
  if (AMDeviceIsPaired(handle) == 0) {
    Log("zephlin", 1, "AMDeviceIsPaired failed %d", 0);
    pairResult = AMDevicePair(handle);
    paired = pairResult == 0;
  }
  const int validation = AMDeviceValidatePairing(handle);

  if (paired && validation == 0) {
    *status = ARRIVAL_STATUS_ADD;
    notifyEvent(IPOD_EVENT_PAIRED, device);
    if (lockdown.startSession()) {
      CFTypeHolder service(CStr2CFString("com.apple.mobile.notification_proxy", 0));
      uint32_t connection = 0;
      if (AMDeviceStartService(handle, service.refValue(), &connection) == 0) {
        record->notifyConnection.store(connection);
        listenDeviceChange(static_cast<int>(connection), device);
      }
      lockdown.stopSession();
    }
    return 1;
  }

  if (paired && validation != kAMDInvalidPairRecordError) {
    Log("zephlin", 1, "Validate error but not re pair %d", validation);
    notifyEvent(IPOD_EVENT_CONNECT_ERROR, device);
    return -1;
  }

  // Pairing cannot be established: tell the host which case it is.
  char version[kVersionBufferSize] = {0};
  bool versionRead = false;
  {
    CFTypeHolder key(CStr2CFString("ProductVersion", kCFStringEncodingUTF8));
    CFTypeHolder value(AMDeviceCopyValue(handle, nullptr, key.refValue()));
    if (char* text = CFStr2CStrUtf8(value.refValue())) {
      if (std::strlen(text) + 1 <= kVersionBufferSize) {
        std::memcpy(version, text, std::strlen(text) + 1);
        versionRead = true;
      }
      FreeCStr(text);
    }
  }
  IPod_Event_Type event = pairResult == kAMDPasswordProtectedError ? IPOD_EVENT_PAIR_LOCKED : IPOD_EVENT_PAIR_FAILED;
  if (versionRead && std::atoi(version) > 6) event = IPOD_EVENT_PAIR_FAILED_V7;
  notifyEvent(event, device);
  return -1;
}

// ---------------- recovery and DFU devices ----------------

void notifyUnNormalDevice(am_recovery_device* handle, void* manager, IPod_Event_Type event) {
  if (!manager) return;
  static_cast<IPodMedium*>(manager)->handleUnNormalDevice(handle, event);
}

void IPodMedium::handleUnNormalDevice(am_recovery_device* handle, IPod_Event_Type event) {
  // Every device that is not in recovery or DFU mode answers recDevice() with
  // null, so a null handle would match (and unlist) one of them.
  if (!handle) return;
  if (event == IPOD_EVENT_DFU_CONNECTED || event == IPOD_EVENT_RECOVERY_CONNECTED) {
    IPod* device = nullptr;
    {
      // Looking up and listing under one hold of the list lock: a handle
      // announced twice gets one device object.
      zephlin::MutexLock lock(m_devicesMutex);
      for (IIPod* listed : m_devices)
        if (listed && listed->recDevice() == handle) return;
      device = new (std::nothrow) IPod(handle, event, IIPod::DEVICE_TYPE_MOBILE);
      if (!device) return;
      m_devices.push_back(device);
      m_keyIndex->invalidate();
    }
    notifyEvent(event, device);
  } else if (event == IPOD_EVENT_DFU_DISCONNECTED || event == IPOD_EVENT_RECOVERY_DISCONNECTED) {
    IIPod* device = getIPodByRecoverDevice(handle);
    if (!device) return;
    notifyEvent(event, device);
    removeIPodFromList(device);
  }
}

int IPodMedium::rebootDevice(void* recoveryHandle) {
  auto* handle = static_cast<am_recovery_device*>(recoveryHandle);
  const int autoBoot = AMRecoveryModeDeviceSetAutoBoot(handle, 1);
  if (autoBoot != 0) return autoBoot;
  return AMRecoveryModeDeviceReboot(handle);
}

// ---------------- retries ----------------

void IPodMedium::retryConnect(IIPod* device) {
  if (!device) return;
  {
    std::lock_guard<std::mutex> retrying(g_retryingMutex);
    if (g_retrying.count(device)) return;  // an attempt is queued or running
    {
      std::lock_guard<std::mutex> lock(m_connectFailedMutex);
      if (!m_connectFailedList.contains(device)) return;
      m_connectFailedList.removeAll(device);
    }
    g_retrying.insert(device);
  }
  auto* request = new (std::nothrow) RetryRequest{device->amDevice(), this, device};
  {
    std::lock_guard<std::mutex> lock(m_retryMutex);
    ++m_retriesRunning;
  }
  bool started = false;
  pthread_attr_t attributes;
  if (request && pthread_attr_init(&attributes) == 0) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    started = pthread_create(&thread, &attributes, &IPodMedium::doRetryConnect, request) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started) return;
  // No thread: the device goes back to waiting for a retry.
  delete request;
  addConnectingInfo(device);
  {
    std::lock_guard<std::mutex> retrying(g_retryingMutex);
    g_retrying.erase(device);
  }
  std::lock_guard<std::mutex> lock(m_retryMutex);
  --m_retriesRunning;
  m_retryIdle.notify_all();
}

void* IPodMedium::doRetryConnect(void* request) {
  if (!request) return nullptr;
  std::unique_ptr<RetryRequest> retry(static_cast<RetryRequest*>(request));
  Log("IPODM", 1, "Ready to retry connecting");
  IPodMedium* manager = retry->manager;
  if (!manager) return nullptr;
  AMDHandleNormalNotification(kMessageConnected, retry->handle, manager);
  if (retry->device) {
    {
      std::lock_guard<std::mutex> retrying(g_retryingMutex);
      g_retrying.erase(retry->device);
    }
    // The last use of the manager: once the count drops, its destructor may
    // go ahead.
    std::lock_guard<std::mutex> lock(manager->m_retryMutex);
    --manager->m_retriesRunning;
    manager->m_retryIdle.notify_all();
  }
  return nullptr;
}
