// SPDX-License-Identifier: LGPL-2.1-or-later
// Mobile devices arriving and leaving: the subscription with the bridge, the
// connection and pairing step of an arrival, departures, recovery/DFU
// devices, retries of failed arrivals and rebooting a recovery-mode device.
#include <zephlin/ipodmedium.h>

#include "device/ipod_notes.h"
#include "manager/device_key_index.h"
#include <zephlin/lockdown.h>

#include "mobile/device_notifications.h"
#include "mobile/lockdown_internal.h"
#include "mobile/lockdown_session.h"
#include "manager/device_work.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <supportkit/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr int kInterfaceUsb = 1;
constexpr size_t kVersionBufferSize = 250;

// What a retry works on. `device` is set for retries queued by queueRetry,
// which marked the device as being retried; `whileListed` drops the retry
// when the device is no longer listed under its handle by the time it runs.
struct RetryRequest {
  am_device* handle;
  IPodMedium* manager;
  IIPod* device;
  bool whileListed;
};

void finishedNotify() { Log("IPODM", 1, "Finished notify"); }

// The device whose retry runs on this thread, and whether that retry handed
// its mark on to the next one (an automatic retry queued from inside it).
thread_local IIPod* t_retryingDevice = nullptr;
thread_local bool t_retryHandedOn = false;

// Connection failures that a device still plugged in may well get past on
// the next attempt.
bool isTransient(int connectResult) {
  switch (connectResult) {
    case kAMDMuxError:
    case kAMDTimeOutError:
    case kAMDReadError:
    case kAMDWriteError:
    case kAMDNoResourcesError:
      return true;
    default:
      return false;
  }
}

// An answer the device gave and the parsing gate refused unread.
bool isRefusal(int result) { return result == kAMDAnswerTooDeepError || result == kAMDAnswerTooLargeError; }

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

bool IPodMedium::finishDeviceWork() {
  unsubscribeMobile();
  if (m_work->shutdown(DeviceWork::kShutdownBound)) return true;
  // A device hangs in its work. The host hears nothing more, and the last
  // worker destroys the manager once that work has returned.
  m_muted.store(true);
  m_work->abandon([this] { delete this; });
  return false;
}

bool IPodMedium::waitForDeviceWork(std::chrono::milliseconds timeout) { return m_work->waitIdle(timeout); }

// ---------------- callbacks ----------------

// The callbacks only post: each device's work runs on its own worker.

void IPodMedium::AMDnotification(am_device_notification_callback_info* info, void* context) {
  if (!info) return;
  auto* self = static_cast<IPodMedium*>(context);
  const int message = static_cast<int>(info->message);
  am_device* handle = info->device;
  if (!self || !handle) {
    AMDHandleNormalNotification(message, handle, context);
    return;
  }
  self->m_work->post(handle, [self, message, handle] { AMDHandleNormalNotification(message, handle, self); });
}

namespace {

void postUnNormalDevice(am_recovery_device* handle, void* context, IPod_Event_Type event) {
  auto* self = static_cast<IPodMedium*>(context);
  if (!self || !handle) return;  // nothing to do, see handleUnNormalDevice
  self->postRecoveryWork(handle, [handle, context, event] { notifyUnNormalDevice(handle, context, event); });
}

}  // namespace

void IPodMedium::AMDFUConnectNotification(am_recovery_device* handle, void* context) {
  postUnNormalDevice(handle, context, IPOD_EVENT_DFU_CONNECTED);
}

void IPodMedium::AMDFUDiconnectNotification(am_recovery_device* handle, void* context) {
  postUnNormalDevice(handle, context, IPOD_EVENT_DFU_DISCONNECTED);
}

void IPodMedium::AMRecoveryConnectNotification(am_recovery_device* handle, void* context) {
  postUnNormalDevice(handle, context, IPOD_EVENT_RECOVERY_CONNECTED);
}

void IPodMedium::AMRecoveryDisconnectNotification(am_recovery_device* handle, void* context) {
  postUnNormalDevice(handle, context, IPOD_EVENT_RECOVERY_DISCONNECTED);
}

void IPodMedium::postRecoveryWork(am_recovery_device* handle, std::function<void()> work) {
  m_work->post(handle, std::move(work));
}

// ---------------- normal devices ----------------

void IPodMedium::AMDHandleNormalNotification(int message, void* handle, void* manager) {
  auto* self = static_cast<IPodMedium*>(manager);
  auto* amDevice = static_cast<am_device*>(handle);
  if (!self || !amDevice) {
    finishedNotify();
    return;
  }
  self->handleNormalNotification(message, amDevice);
}

void IPodMedium::handleNormalNotification(int message, am_device* amDevice) {
  // Only the USB entry of a phone is handled. Its network entry carries the
  // same identifier: its arrival would list a second object and its
  // departure would remove the USB one.
  if (AMDeviceGetInterfaceType(amDevice) != kInterfaceUsb) return;

  if (message == ADNCI_MSG_PAIRED) {
    // The user trusted the host: a phone waiting after a pairing failure
    // arrives again on the same object. Anything else has nothing to redo.
    if (IPod* device = dynamic_cast<IPod*>(getIPodByAmdevice(amDevice)))
      queueRetry(device, std::chrono::milliseconds(0), true);
    return;
  }

  AMobileDeviceStatus status = ARRIVAL_STATUS_REMOVE;
  // A device the host listed itself may be another implementation of IIPod;
  // only the library's own objects take part in an arrival.
  IPod* device = dynamic_cast<IPod*>(getIPodByAmdevice(amDevice));
  if (!device) {
    device = new (std::nothrow) IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
    if (!device) {
      finishedNotify();
      return;
    }
    const QString identifier = deviceIdentifierText(amDevice);
    if (!identifier.isEmpty()) device->setMontPoint(identifier);
    addIpodToList(device);
  }

  Log("IPODM", 1, "Ready to add for failure handle");
  addConnectingInfo(device);
  Log("IPODM", 1, "Added");

  int connectResult = 0;
  const int step = connectionStep(message, amDevice, device, &status, device, &connectResult);
  if (step < 1 || status == ARRIVAL_STATUS_DISCARD) {
    // A transient failure, of the connection or of what the arrival needed
    // after it (usbmuxd out of reach for the pair record), is tried again
    // while the device is still listed and waiting: after a pause, 1, 4,
    // 16 ... times the first.
    const int failures = isTransient(connectResult) ? m_work->noteTransientFailure(amDevice) : 0;
    if (failures > 0 && failures <= DeviceWork::kAutomaticRetries &&
        queueRetry(device, DeviceWork::kFirstRetryPause * (1 << (2 * (failures - 1))), true)) {
      finishedNotify();
      return;
    }
    m_work->clearTransientFailures(amDevice);
    if (step < 1) {  // left in the connect-failed list
      finishedNotify();
      return;
    }
  }

  switch (status) {
    case ARRIVAL_STATUS_DISCARD: {
      notifyEvent(IPOD_EVENT_DISCARDED, device);
      removeIPodFromList(device);
      rmConnectFailedInfo(device);
      delete device;
      finishedNotify();
      break;
    }
    case ARRIVAL_STATUS_REMOVE: {
      m_work->clearTransientFailures(amDevice);
      char identifier[kIdentifierBufferSize] = {0};
      getIdentifier(amDevice, identifier);
      const QString key = QString::fromUtf8(identifier);
      if (!key.isEmpty()) removeIPodByMountPoint(key);
      rmConnectFailedInfo(device);
      finishedNotify();
      break;
    }
    case ARRIVAL_STATUS_ADD:
      m_work->clearTransientFailures(amDevice);
      if (!addIPod(device)) return;  // stays listed and in the connect-failed list
      rmConnectFailedInfo(device);
      finishedNotify();
      break;
    default:
      finishedNotify();
      break;
  }
}

int IPodMedium::mobileDeviceNotification(int message, am_device* handle, IPod* device, AMobileDeviceStatus* status,
                                         IPod* infoTarget) {
  int connectResult = 0;
  return connectionStep(message, handle, device, status, infoTarget, &connectResult);
}

int IPodMedium::connectionStep(int message, am_device* handle, IPod* device, AMobileDeviceStatus* status,
                               IPod* infoTarget, int* connectResult) {
  Log("zephlin", 1, "================================================");
  Log("zephlin", 1, "DeviceNotification..... msg: %d", message);
  if (!device || !status) return -1;

  if (message == ADNCI_MSG_DISCONNECTED) {
    notifyEvent(IPOD_EVENT_DISCONNECTED, device);
    *status = ARRIVAL_STATUS_REMOVE;
    return 1;
  }
  if (message != ADNCI_MSG_CONNECTED) return -1;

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
  *connectResult = lockdown.connectResult();
  if (!lockdown.connected()) {
    Log("zephlin", 1, "connect failed, ret code: %d", lockdown.connectResult());
    noteArrivalFailure(device, QString::fromUtf8(mobilebridge::describeResult(lockdown.connectResult())));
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

  // A device still plugged in whose answers stopped (a reply too late or
  // none at all, which closes its lockdown connection) fails this arrival as
  // a transient failure, tried again on a fresh connection; its pairing is
  // not judged from requests that never reached it.
  const int transient = isTransient(pairResult) ? pairResult : isTransient(validation) ? validation : 0;
  if (transient != 0) {
    Log("zephlin", 1, "connection lost during the arrival, ret code: %d", transient);
    noteArrivalFailure(device, QString::fromUtf8(mobilebridge::describeResult(transient)));
    notifyEvent(IPOD_EVENT_CONNECT_ERROR, device);
    *connectResult = transient;
    *status = ARRIVAL_STATUS_DISCARD;
    return 1;
  }

  // A device whose answer the gate refused has said nothing of its
  // pairing: the failure is said as what it is, and the device waits in the
  // connect-failed list as after a validation error (it would answer the
  // same way again at once).
  const int refused = isRefusal(pairResult) ? pairResult : isRefusal(validation) ? validation : 0;
  if (refused != 0) {
    Log("zephlin", 1, "the device's answer was refused, ret code: %d", refused);
    noteArrivalFailure(device, QString::fromUtf8(mobilebridge::describeResult(refused)));
    notifyEvent(IPOD_EVENT_CONNECT_ERROR, device);
    return -1;
  }

  if (paired && validation == 0) {
    noteArrivalFailure(device, QString());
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
    noteArrivalFailure(device, QString::fromUtf8(mobilebridge::describeResult(validation)));
    notifyEvent(IPOD_EVENT_CONNECT_ERROR, device);
    // usbmuxd out of reach (the host's records could not be read) or the
    // connection lost is a failure of the moment: the caller tries again,
    // and it is never taken for a missing pairing.
    *connectResult = validation;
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
      editDevices([device](cVectorPointer<IIPod>& list) { list.push_back(device); });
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

void IPodMedium::retryConnect(IIPod* device) { queueRetry(device, std::chrono::milliseconds(0), false); }

bool IPodMedium::queueRetry(IIPod* device, std::chrono::milliseconds delay, bool whileListed) {
  if (!device) return false;
  // From inside a retry of the same device, the next one takes over its mark.
  const bool inherited = t_retryingDevice == device;
  if (!inherited && !m_work->beginRetry(device)) return false;  // one queued or running
  if (!takeConnectFailed(device)) {
    if (!inherited) m_work->endRetry(device);
    return false;
  }
  const RetryRequest request{device->amDevice(), this, device, whileListed};
  const bool queued = m_work->post(
      request.handle, [request] { doRetryConnect(new (std::nothrow) RetryRequest(request)); }, delay);
  if (queued) {
    if (inherited) t_retryHandedOn = true;
    return true;
  }
  // Shutting down: the device goes back to waiting for a retry.
  addConnectingInfo(device);
  if (!inherited) m_work->endRetry(device);
  return false;
}

void* IPodMedium::doRetryConnect(void* request) {
  if (!request) return nullptr;
  std::unique_ptr<RetryRequest> retry(static_cast<RetryRequest*>(request));
  IPodMedium* manager = retry->manager;
  if (!manager) return nullptr;
  const bool stillListed = !retry->whileListed || manager->getIPodByAmdevice(retry->handle) == retry->device;
  t_retryingDevice = retry->device;
  t_retryHandedOn = false;
  if (stillListed) {
    Log("IPODM", 1, "Ready to retry connecting");
    AMDHandleNormalNotification(ADNCI_MSG_CONNECTED, retry->handle, manager);
  }
  const bool handedOn = t_retryHandedOn;
  t_retryingDevice = nullptr;
  t_retryHandedOn = false;
  if (retry->device && !handedOn) manager->m_work->endRetry(retry->device);
  return nullptr;
}
