// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/iipod.h>
#include <zephlin/listener.h>

#include <QString>

class InputContentDisplay;

// The device manager, as the host sees it. The order of the virtual
// operations is part of the binary interface.
class IIPodMedium : public IDistributor {
 public:
  ~IIPodMedium() override = default;
  void registerIPodListener(IPodListener* listener) override = 0;
  void unregisterIPodListener(IPodListener* listener) override = 0;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override = 0;
  void clearListerners() override = 0;

  virtual bool startIPodDetect() = 0;
  virtual bool startIPhoneDetect() = 0;
  virtual void retryConnect(IIPod* device) = 0;
  virtual void stopDetect() = 0;
  virtual unsigned getIPodCount() = 0;
  virtual int rebootDevice(void* recoveryHandle) = 0;
  virtual IIPod* getIPodByMountPoint(QString mountPoint) = 0;
  virtual IIPod* getIPodByIndex(unsigned int index) = 0;
  virtual bool removeIPodByMountPoint(QString mountPoint) = 0;
  virtual bool removeIPodByIndex(unsigned int index) = 0;
  virtual bool removeIPod(IIPod* device) = 0;
  virtual void deleteIPod(IIPod** device) = 0;
  virtual void addIPodByMountPoint(QString mountPoint, IIPod::EnumDeviceType type, void* record) = 0;
  virtual bool addIPod(IIPod* device) = 0;
  virtual void setInputContectDisp(InputContentDisplay* display) = 0;
};
