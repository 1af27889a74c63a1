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
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>

class CheckIPodThread;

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
// Destroying the manager stops the scanner, cancels the mobile-device
// subscriptions and waits for running retries, so no callback reaches it
// afterwards.
namespace manager {
class DeviceKeyIndex;
}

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
  IIPod* getIPodByAmdevice(am_device* handle);
  IIPod* getIPodByRecoverDevice(am_recovery_device* handle);
  // Runs `read` on the first listed device whose getMountPoint() equals
  // `mountPoint`, while the list lock is held, so that no other thread can
  // unlist and destroy the device meanwhile; false when none is listed.
  // `read` must not call into the manager.
  bool readIPodByMountPoint(const QString& mountPoint, const std::function<void(IIPod*)>& read);
  // Lists a device (no null or duplicate test, no events).
  void addIpodToList(IIPod* device);
  // Unlists a device (first occurrence, no events; the object stays alive).
  void removeIPodFromList(IIPod* device);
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

 private:
  bool isConnectFailed(IIPod* device);
  void unsubscribeMobile();
  void waitForRetries();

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
  QList<IIPod*> m_connectFailedList;
  std::mutex m_connectFailedMutex;
  zephlin::Mutex m_devicesMutex;

  // Implementation state.
  zephlin::Mutex m_detectMutex;  // starting and stopping detection
  am_device_notification* m_subscription ZEPHLIN_GUARDED_BY(m_detectMutex) = nullptr;
  bool m_restoreRegistered ZEPHLIN_GUARDED_BY(m_detectMutex) = false;
  std::mutex m_retryMutex;
  std::condition_variable m_retryIdle;
  int m_retriesRunning = 0;
};

// Recovery/DFU arrival and departure (events 4 to 7); a null manager does nothing.
ZEPHLIN_EXPORT void notifyUnNormalDevice(am_recovery_device* handle, void* manager, IPod_Event_Type event);
