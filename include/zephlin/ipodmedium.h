// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/cvectorpointer.h>
#include <zephlin/export.h>
#include <zephlin/iipodmedium.h>
#include <zephlin/ipod.h>
#include <zephlin/mobile_types.h>

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CheckIPodThread;
class DeviceWork;
namespace manager {
class DeviceKeyIndex;
}

// Tells the arrival handler what to do after the connection step.
enum AMobileDeviceStatus : int32_t {
  ARRIVAL_STATUS_ADD = 0,
  ARRIVAL_STATUS_REMOVE = 1,
  ARRIVAL_STATUS_DISCARD = 2
};

// The one device manager of the process (see Initialize_Corvane).
//
// Threading: every operation may be called from any thread. Events are raised
// with no manager lock held, so listeners may call back into the manager.
// The work on each mobile device (arrivals, departures, retries) runs on a
// serial worker of that device, so one device never holds up another (rules
// in manager/device_work.h). Destroying the manager stops the scanner,
// cancels the mobile-device subscriptions and waits for the devices' work,
// so no callback reaches it afterwards; Uninitialize_Corvane bounds that
// wait (finishDeviceWork).
class ZEPHLIN_EXPORT IPodMedium : public IIPodMedium {
 public:
  IPodMedium();
  ~IPodMedium() override;
  IPodMedium(const IPodMedium&) = delete;
  IPodMedium& operator=(const IPodMedium&) = delete;

  void registerIPodListener(IPodListener* listener) override;
  void unregisterIPodListener(IPodListener* listener) override;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override;
  void clearListerners() override;

  bool startIPodDetect() override;
  bool startIPhoneDetect() override;
  void retryConnect(IIPod* device) override;
  void stopDetect() override;
  unsigned getIPodCount() override;
  int rebootDevice(void* recoveryHandle) override;
  IIPod* getIPodByMountPoint(QString mountPoint) override;
  IIPod* getIPodByIndex(unsigned int index) override;
  bool removeIPodByMountPoint(QString mountPoint) override;
  bool removeIPodByIndex(unsigned int index) override;
  bool removeIPod(IIPod* device) override;
  void deleteIPod(IIPod** device) override;
  void addIPodByMountPoint(QString mountPoint, IIPod::EnumDeviceType type, void* record) override;
  bool addIPod(IIPod* device) override;
  void setInputContectDisp(InputContentDisplay* display) override;

  // --- further public operations ---
  // The first listed device whose amDevice() / recDevice() is `handle`, or
  // null.
  IIPod* getIPodByAmdevice(am_device* handle);
  IIPod* getIPodByRecoverDevice(am_recovery_device* handle);
  // Runs `read` on the first listed device whose getMountPoint() equals
  // `mountPoint`, while the list lock is held, so that no other thread can
  // unlist and destroy the device meanwhile; failing that, on a disk-mode
  // device at that path that is being announced (from
  // IPOD_EVENT_ARRIVING to the end of its addition), so that it is
  // identified before the host lists it. False when there is none. `read`
  // must not call into the manager.
  bool readIPodByMountPoint(const QString& mountPoint, const std::function<void(IIPod*)>& read);
  // Waits until no device work is queued (delayed retries included) or
  // running, or the timeout passed; true when idle.
  bool waitForDeviceWork(std::chrono::milliseconds timeout);
  // Cancels the mobile-device subscriptions and ends the devices' work,
  // waiting a bounded time for work in flight. True when none runs any more;
  // false when a device still hangs in its task: the manager then raises no
  // further event and destroys itself when that task returns, so the caller
  // must not destroy it. For Uninitialize_Corvane.
  bool finishDeviceWork();

  // Lists a device, at the end of the list, without events and without a
  // null or duplicate test. The host lists every disk-mode device it
  // accepts, best when it hears IPOD_EVENT_CONNECTED for it: only a listed
  // device is found by getIPodByMountPoint, identified by the generation
  // lookup (IIPod::getGeneration) and removed (with its events) when its
  // volume goes away. Reach it through
  // static_cast<IPodMedium*>(GetIPodMedium()): it is not part of
  // IIPodMedium. Any thread.
  void addIpodToList(IIPod* device);
  // Unlists a device (first occurrence, no events; the object stays alive).
  void removeIPodFromList(IIPod* device);
  // The connect-failed list: mobile devices whose arrival began and has not
  // completed. The manager keeps it; a host has no need to.
  void addConnectingInfo(IIPod* device);
  void rmConnectFailedInfo(IIPod* device);

  // Mobile-device callbacks; the context is the manager.
  static void AMDnotification(am_device_notification_callback_info* info, void* context);
  static void AMDFUConnectNotification(am_recovery_device* handle, void* context);
  static void AMDFUDiconnectNotification(am_recovery_device* handle, void* context);
  static void AMRecoveryConnectNotification(am_recovery_device* handle, void* context);
  static void AMRecoveryDisconnectNotification(am_recovery_device* handle, void* context);
  static void AMDHandleNormalNotification(int message, void* handle, void* manager);
  // The connection step of an arrival; gives 1 or -1.
  int mobileDeviceNotification(int message, am_device* handle, IPod* device, AMobileDeviceStatus* status,
                               IPod* infoTarget);
  // Asks the device to forward change notifications on `connection`.
  int listenDeviceChange(int connection, void* device);
  static void* doRetryConnect(void* request);

  // Recovery/DFU arrival and departure for `event` 4, 5, 6 or 7.
  void handleUnNormalDevice(am_recovery_device* handle, IPod_Event_Type event);
  // Queues `work` on the serial worker of a recovery/DFU device.
  void postRecoveryWork(am_recovery_device* handle, std::function<void()> work);

 private:
  // Takes the device out of the connect-failed list; false when it was not
  // in it.
  bool takeConnectFailed(IIPod* device);
  void unsubscribeMobile();
  // The connection step, also giving the result of AMDeviceConnect.
  int connectionStep(int message, am_device* handle, IPod* device, AMobileDeviceStatus* status, IPod* infoTarget,
                     int* connectResult);
  // Queues a retry of a device waiting in the connect-failed list, after
  // `delay`; `whileListed` drops it when the device is no longer listed
  // under its handle by the time it runs. False when none was queued.
  bool queueRetry(IIPod* device, std::chrono::milliseconds delay, bool whileListed);
  // The handler behind the bridge's device callback, on the device's worker.
  void handleNormalNotification(int message, am_device* handle);
  // Every change to m_devices goes through here: it changes the list with
  // `edit` and drops the key index of the list with it, so no change leaves
  // a lookup on a stale index.
  void editDevices(const std::function<void(cVectorPointer<IIPod>&)>& edit) ZEPHLIN_REQUIRES(m_devicesMutex);

  // Each field names the lock that guards it. Lock order: a device's
  // feedback lock, then the device-list lock, then the leaf locks of a listed
  // device (its getters take them while the list is held). The detection
  // lock is held only to start a scanner thread or swap the subscription
  // fields, never while waiting for another thread.
  Distributor m_distributor;
  cVectorPointer<IIPod> m_devices ZEPHLIN_GUARDED_BY(m_devicesMutex);
  std::unique_ptr<manager::DeviceKeyIndex> m_keyIndex ZEPHLIN_PT_GUARDED_BY(m_devicesMutex);  // of m_devices
  CheckIPodThread* m_checkThread ZEPHLIN_GUARDED_BY(m_detectMutex) = nullptr;
  std::atomic<InputContentDisplay*> m_inputDisplay{nullptr};
  QList<IIPod*> m_connectFailedList ZEPHLIN_GUARDED_BY(m_connectFailedMutex);
  zephlin::Mutex m_connectFailedMutex;
  zephlin::Mutex m_devicesMutex;

  // Implementation state.
  zephlin::Mutex m_detectMutex;  // starting and stopping detection
  am_device_notification* m_subscription ZEPHLIN_GUARDED_BY(m_detectMutex) = nullptr;
  bool m_restoreRegistered ZEPHLIN_GUARDED_BY(m_detectMutex) = false;
  std::unique_ptr<DeviceWork> m_work;
  std::atomic<bool> m_muted{false};  // set when abandoned by finishDeviceWork
};

// Recovery/DFU arrival and departure (events 4 to 7); a null manager does nothing.
ZEPHLIN_EXPORT void notifyUnNormalDevice(am_recovery_device* handle, void* manager, IPod_Event_Type event);
