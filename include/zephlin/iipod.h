// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/artwork_format.h>
#include <zephlin/device_infos.h>
#include <zephlin/generation.h>
#include <zephlin/listener.h>
#include <zephlin/mobile_types.h>

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

// Host-side types the library only passes around as pointers.
struct DeviceDBStatus_st;
class InputContentDisplay;

// One connected device, as the host sees it. The order of the virtual
// operations is part of the binary interface.
class IIPod : public IDistributor {
 public:
  enum EnumDeviceType {
    DEVICE_TYPE_DISK = 0,    // a mounted disk-mode volume
    DEVICE_TYPE_MOBILE = 1   // a mobile-device framework device, recovery and DFU included
  };

  // Media kinds; their meaning belongs to the host.
  enum DeviceMediaType {
    MEDIA_TYPE_0 = 0,
    MEDIA_TYPE_1 = 1,
    MEDIA_TYPE_2 = 2,
    MEDIA_TYPE_3 = 3,
    MEDIA_TYPE_4 = 4,
    MEDIA_TYPE_5 = 5,
    MEDIA_TYPE_6 = 6,
    MEDIA_TYPE_7 = 7,
    MEDIA_TYPE_8 = 8,
    MEDIA_TYPE_9 = 9,
    MEDIA_TYPE_10 = 10,
    MEDIA_TYPE_11 = 11,
    MEDIA_TYPE_12 = 12
  };

  ~IIPod() override = default;
  void registerIPodListener(IPodListener* listener) override = 0;
  void unregisterIPodListener(IPodListener* listener) override = 0;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override = 0;
  void clearListerners() override = 0;

  virtual bool open() = 0;
  virtual void close() = 0;
  virtual bool isClosed() = 0;
  virtual bool reopen(DeviceDBStatus_st* status) = 0;
  virtual bool rename(const QString& name) = 0;
  virtual QString getName() = 0;
  virtual QString getGenerationName() = 0;
  virtual QString getSerialNum() = 0;
  virtual QString getModelNum() = 0;
  virtual QString getFileSystem() = 0;
  virtual QString getSoftwareVersion() = 0;
  virtual QString getFirewireid() = 0;
  virtual QString getProductType() = 0;
  virtual QString getMountPoint() = 0;
  virtual QString getBaseUDID() = 0;
  virtual QString getFamilyID() = 0;
  virtual QString getInfo4Feedback() = 0;
  virtual QString getDeviceColor() = 0;
  virtual uint64_t getECID() = 0;
  virtual bool checkBackupEncrypted(bool& encrypted) = 0;
  virtual int getChecksumType() = 0;
  virtual IpodGeneration getGeneration() = 0;
  virtual QList<_ArtworkFormat const*> getSupportPhotoArtworkFmts() = 0;
  virtual QList<_ArtworkFormat const*> getSupportCovrArtworkFmts() = 0;
  virtual double getUsedAppSpaceKB() = 0;
  virtual double getUsedDataSpaceKB() = 0;
  virtual double getUsedUserDataSpaceKB() = 0;
  virtual double getUsedLogsSpaceKB() = 0;
  virtual double getUsedAudioSpaceKB() = 0;
  virtual double getUsedVideoSpaceKB() = 0;
  virtual double getUsedPhotoSpaceKB() = 0;
  virtual double getUsedBookSpaceKB() = 0;
  virtual double getUsedTotalSpaceKB() = 0;
  virtual double getUsedFreeSpaceKB() = 0;
  virtual bool isSupportPhoto() = 0;
  virtual bool isSupportMediaType(IIPod::DeviceMediaType type) = 0;
  virtual bool isSupportSMS() = 0;
  virtual bool isSupportConcent() = 0;
  virtual bool isATHDeivce() = 0;
  virtual bool isIPhoneFamily() = 0;
  virtual bool isSupportWiffSyncing() = 0;
  virtual bool isSupportAirTraffic() = 0;
  virtual bool isSupportCDB() = 0;
  virtual IIPod::EnumDeviceType getDeviceType() = 0;
  virtual void setInputContectDisp(InputContentDisplay* display) = 0;
  virtual void setAssetMetrics(const unsigned char* data, int length) = 0;
  virtual AFCConnectionRef afcConnection() = 0;
  virtual am_device* amDevice() = 0;
  virtual am_recovery_device* recDevice() = 0;
  virtual void setCacheDir(QString dir) = 0;
  virtual QString getCacheDir() = 0;
  virtual bool beginSync() = 0;
  virtual bool endSync() = 0;
  virtual QMap<QString, DeviceInfos> getAllDeviceInfos() = 0;
  virtual QMap<QString, AppInfos> getAllAppInfos() = 0;
};
