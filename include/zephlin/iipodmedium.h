// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/iipod.h>
#include <zephlin/listener.h>

#include <QString>

class InputContentDisplay;

// The device manager, as the host sees it: the one IPodMedium of the
// process, created by Initialize_Corvane, handed out by GetIPodMedium and
// destroyed by Uninitialize_Corvane (never delete it yourself). The order of
// the virtual operations is part of the binary interface.
//
// Threads: every operation may be called from any thread, also from inside
// IPodListener::onEvent. Events are raised on the thread that causes them
// (the scanner thread, the bridge's callback thread, a retry thread, or the
// caller's thread for addIPod and the removals) with no lock of the manager
// held.
//
// The list: the manager keeps a list of device objects, looked up by key
// (IIPod::getMountPoint()). Mobile, recovery and DFU devices are listed by
// the library when they arrive; disk-mode devices are listed by the host
// with IPodMedium::addIpodToList. Removing a device from the list never
// destroys it.
class IIPodMedium : public IDistributor {
 public:
  // Called by Uninitialize_Corvane only.
  ~IIPodMedium() override = default;
  // The manager's listener registry: every event of the library goes to
  // the listeners registered here (see IDistributor for the rules, among
  // them that unregisterIPodListener waits for deliveries on other threads).
  void registerIPodListener(IPodListener* listener) override = 0;
  void unregisterIPodListener(IPodListener* listener) override = 0;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override = 0;
  void clearListerners() override = 0;

  // Starts the volume scanner thread, which finds disk-mode iPods among the
  // mounted removable volumes (an "iPod_Control" folder at the top) and
  // raises their arrivals and removals. true when it runs (a second call
  // keeps the one scanner); false when the thread could not start.
  virtual bool startIPodDetect() = 0;
  // Loads the mobile-device bridge and subscribes to mobile, recovery and
  // DFU-mode devices (usbmuxd, libirecovery). true when the subscription is
  // in place, also while usbmuxd is not running yet (devices are reported
  // once it runs). A second call keeps the one subscription.
  virtual bool startIPhoneDetect() = 0;
  // Runs the arrival of a mobile device that is waiting in the
  // connect-failed list (after IPOD_EVENT_PAIR_LOCKED, _PAIR_FAILED,
  // _PAIR_FAILED_V7 or a validation failure) again, on a new thread, with the
  // same events. Returns at once. A device not in that list is ignored.
  virtual void retryConnect(IIPod* device) = 0;
  // Stops the scanner (and waits for its thread) and empties the list,
  // without events and without destroying devices. The mobile-device
  // subscription stays. Uninitialize_Corvane calls it.
  virtual void stopDetect() = 0;
  // The number of listed devices.
  virtual unsigned getIPodCount() = 0;
  // Asks a recovery-mode device (IIPod::recDevice()) to leave recovery and
  // boot normally; the bridge's result code (0 success).
  virtual int rebootDevice(void* recoveryHandle) = 0;
  // The first listed device whose getMountPoint() equals `mountPoint`
  // exactly (case-sensitive), or null. The pointer stays valid only while
  // the device is not destroyed: do not keep it past its last event.
  virtual IIPod* getIPodByMountPoint(QString mountPoint) = 0;
  // The listed device at `index` (0 to getIPodCount() - 1), or null.
  virtual IIPod* getIPodByIndex(unsigned int index) = 0;
  // removeIPod for the listed device with this key; false when none.
  virtual bool removeIPodByMountPoint(QString mountPoint) = 0;
  // removeIPod for the listed device at `index`; false when out of range.
  virtual bool removeIPodByIndex(unsigned int index) = 0;
  // For a listed device: IPOD_EVENT_REMOVING, close(), IPOD_EVENT_REMOVED,
  // then it leaves the list. The object stays alive: destroy it afterwards
  // with deleteIPod. A null or unlisted device changes nothing. Always true.
  virtual bool removeIPod(IIPod* device) = 0;
  // Destroys the device (through its virtual destructor), takes it out of
  // the list if it is listed, and sets *device to null. A null pointer or a
  // pointer to null does nothing. Do not call it from inside onEvent, nor
  // for a device another thread still uses, nor after IPOD_EVENT_DISCARDED
  // (the library destroys that one itself).
  virtual void deleteIPod(IIPod** device) = 0;
  // Creates and adds a device: for DEVICE_TYPE_DISK a disk-mode device for
  // the volume at `mountPoint` (nothing when the path is empty or a listed
  // device has it), for DEVICE_TYPE_MOBILE one for the mobile record
  // `record` (a _mobile_t*; nothing when null). Raises IPOD_EVENT_ARRIVING,
  // then IPOD_EVENT_CONNECTED or _OPEN_FAILED, on the caller's thread. The
  // device is not listed: list it with IPodMedium::addIpodToList. The
  // scanner calls this for every volume it finds; a host may call it for a
  // volume it was told about.
  virtual void addIPodByMountPoint(QString mountPoint, IIPod::EnumDeviceType type, void* record) = 0;
  // IPOD_EVENT_ARRIVING, the display object handed to the device, open(),
  // then IPOD_EVENT_CONNECTED or _OPEN_FAILED; gives what open() gave.
  // Does not list the device. false for null.
  virtual bool addIPod(IIPod* device) = 0;
  // The host's display object, handed to every device added afterwards.
  // Not owned; the library never calls it.
  virtual void setInputContectDisp(InputContentDisplay* display) = 0;
};
