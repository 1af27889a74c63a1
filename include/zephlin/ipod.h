// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/export.h>
#include <zephlin/iipod.h>
#include <zephlin/mobile_record.h>

#include <plist/plist.h>

#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The library's device object. Created by the manager; the host destroys it
// with IIPodMedium::deleteIPod. Every operation may be called from any thread
// while the object is alive.
class ZEPHLIN_EXPORT IPod : public IIPod {
 public:
  // One node of the storage-usage tree, in bytes.
  struct DeviceSizeInfo {
    uint64_t physicalSize = 0;
    uint64_t purgeableSize = 0;
    uint64_t freeSize = 0;
    uint64_t count = 0;
    QMap<QString, DeviceSizeInfo> children;
  };

  // A disk-mode device at the given volume path.
  IPod(QString mountPoint, IIPod::EnumDeviceType type);
  // A mobile device; `record` may be null and attached later. The record is
  // not owned by this constructor's caller contract: see adoptMobileData.
  IPod(_mobile_t* record, IIPod::EnumDeviceType type);
  // A device in recovery mode (`arrivalEvent` 6) or DFU mode (any other value).
  IPod(am_recovery_device* handle, int arrivalEvent, IIPod::EnumDeviceType type);
  ~IPod() override;
  IPod(const IPod&) = delete;
  IPod& operator=(const IPod&) = delete;

  void registerIPodListener(IPodListener* listener) override;
  void unregisterIPodListener(IPodListener* listener) override;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override;
  void clearListerners() override;

  bool open() override;
  void close() override;
  bool isClosed() override;
  bool reopen(DeviceDBStatus_st* status) override;
  bool rename(const QString& name) override;
  QString getName() override;
  QString getGenerationName() override;
  QString getSerialNum() override;
  QString getModelNum() override;
  QString getFileSystem() override;
  QString getSoftwareVersion() override;
  QString getFirewireid() override;
  QString getProductType() override;
  QString getMountPoint() override;
  QString getBaseUDID() override;
  QString getFamilyID() override;
  QString getInfo4Feedback() override;
  QString getDeviceColor() override;
  uint64_t getECID() override;
  bool checkBackupEncrypted(bool& encrypted) override;
  int getChecksumType() override;
  IpodGeneration getGeneration() override;
  QList<_ArtworkFormat const*> getSupportPhotoArtworkFmts() override;
  QList<_ArtworkFormat const*> getSupportCovrArtworkFmts() override;
  double getUsedAppSpaceKB() override;
  double getUsedDataSpaceKB() override;
  double getUsedUserDataSpaceKB() override;
  double getUsedLogsSpaceKB() override;
  double getUsedAudioSpaceKB() override;
  double getUsedVideoSpaceKB() override;
  double getUsedPhotoSpaceKB() override;
  double getUsedBookSpaceKB() override;
  double getUsedTotalSpaceKB() override;
  double getUsedFreeSpaceKB() override;
  bool isSupportPhoto() override;
  bool isSupportMediaType(IIPod::DeviceMediaType type) override;
  bool isSupportSMS() override;
  bool isSupportConcent() override;
  bool isATHDeivce() override;
  bool isIPhoneFamily() override;
  bool isSupportWiffSyncing() override;
  bool isSupportAirTraffic() override;
  bool isSupportCDB() override;
  IIPod::EnumDeviceType getDeviceType() override;
  void setInputContectDisp(InputContentDisplay* display) override;
  // Category names of any length are kept. Sizes summed into one counter
  // (audio, video, photos) stop at the largest 64-bit value instead of
  // wrapping. parserParams, which reads a tree libplist built, skips keys
  // longer than 65,536 bytes (UTF-8) with one log line (tag "IPOD", level 1)
  // giving their number: reading a key out of such a tree costs time that
  // grows with the square of its length.
  void setAssetMetrics(const unsigned char* data, int length) override;
  AFCConnectionRef afcConnection() override;
  am_device* amDevice() override;
  am_recovery_device* recDevice() override;
  void setCacheDir(QString dir) override;
  QString getCacheDir() override;
  bool beginSync() override;
  bool endSync() override;
  QMap<QString, DeviceInfos> getAllDeviceInfos() override;
  QMap<QString, AppInfos> getAllAppInfos() override;

  // --- exported non-virtual operations ---

  // Stores the text as given unless it is blank.
  void setMontPoint(const QString& mountPoint);
  // Whether the registry key is the object's own mount point (given when it
  // was made or by setMontPoint) rather than taken from its information.
  bool hasOwnMountPoint();
  // The mobile record (null for disk-mode, recovery and DFU devices). It
  // belongs to this object and lives as long as it; a host may store its own
  // file-service connection in afcHandle and set the two flags.
  _mobile_t* getMobileData();
  _mobile_t* getMobile_t();
  // Attaches a record the caller keeps owning; null is ignored.
  void setMobileData(_mobile_t* record);
  // Attaches a record and takes ownership of it: it is freed (and its
  // notification-proxy connection closed) when this object is destroyed, not
  // before, so pointers obtained earlier from getMobileData stay valid for
  // the life of the object. Null is ignored.
  void adoptMobileData(_mobile_t* record);

  // Direct access to the two trees. Writers go through updateDeviceInfos /
  // updateAppInfos, which serialise against readers; these raw pointers are
  // for callers that already hold no other reference and run alone.
  QMap<QString, DeviceInfos>* getDeviceInfosMap() ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS;
  QMap<QString, AppInfos>* getAppInfosMap() ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS;

  // Runs `edit` on the tree under the object's write lock. `edit` must not
  // call back into this object or into the manager.
  template <typename F>
  void updateDeviceInfos(F&& edit) ZEPHLIN_EXCLUDES(m_infoLock) {
    zephlin::WriteLock lock(m_infoLock);
    edit(m_deviceInfos);
  }
  template <typename F>
  void updateAppInfos(F&& edit) ZEPHLIN_EXCLUDES(m_infoLock) {
    zephlin::WriteLock lock(m_infoLock);
    edit(m_appInfos);
  }

  // Adds a leaf to the information tree: `value` under `key` (both
  // NUL-terminated UTF-8, copied), unless the key is present (the first value
  // stays) or either is null. The library's own reader of a disk-mode
  // device's description (describeDiskDevice, <zephlin/disk_description.h>)
  // fills the tree this way; a host may add what it knows itself
  // ("SerialNumber", "ModelNumber", "FamilyID", "VolumeFormat"), best while
  // handling IPOD_EVENT_ARRIVING, before anything asks for the generation.
  // Any thread.
  void insertAttribute(const char* key, const char* value);

  // Why the device's last arrival fell short, for a host to say: empty
  // when nothing did (or it has connected since), else a short English
  // description such as "the device's answer was refused: too deeply
  // nested" (the device answered, and the library refused the answer
  // unread; the arrival raised IPOD_EVENT_CONNECT_ERROR, not a pairing
  // event). Any thread.
  QString getArrivalFailure() const;
  // Whether the last listing of the installed applications was cut: it
  // stopped at the library's bound of 65,536 applications and left some out
  // (getAllAppInfos then holds that many), or the device was still listing
  // after 4,096 replies. The log says so too (tag "zephlin", level 1). Any
  // thread.
  bool isAppListCut() const;

  // Storage helpers. getUsedSize: used kilobytes, total less free (from the
  // volume for a disk-mode device without a message, as the getters above).
  double getUsedSize(int unused);
  uint64_t getSize(const QString& first, const QString& second, int field);
  void parserParams(plist_t dict, IPod::DeviceSizeInfo& node);
  void fetchSectionSize(plist_t dict, const char* path, uint64_t& result);

  // Artwork helpers. Records appended by buildFmts are owned by this object
  // and released when it is destroyed; the built-in records returned by
  // getDefaultArtworkFmts live as long as the library.
  QList<_ArtworkFormat const*> getDefaultArtworkFmts(bool coverArt);
  void buildFmts(QString const& key, QList<_ArtworkFormat const*>& list);

  // Media kinds a disk-mode generation takes; filled once, on the first
  // construction from a mount path.
  static QMap<IpodGeneration, QList<IIPod::DeviceMediaType> > m_mapDeviceMediaSupport;

 private:
  QString lookupInfo(const char* key) const ZEPHLIN_EXCLUDES(m_infoLock);  // value text of a top-level key
  // The format list of one kind, filled once from the device's description.
  QList<_ArtworkFormat const*> cachedFormats(const QString& key, bool coverArt) ZEPHLIN_EXCLUDES(m_formatLock);
  static void fillMediaSupportTable();

  // Each field names the lock that guards it; the fields a constructor sets
  // and nothing changes, the atomics and the listener registry (which locks
  // itself) need none. The order of the fields is the layout hosts were
  // built against.
  QString m_mountPoint ZEPHLIN_GUARDED_BY(m_infoLock);
  const IIPod::EnumDeviceType m_deviceType;
  Distributor m_distributor;
  std::atomic<_mobile_t*> m_mobile{nullptr};
  am_recovery_device* const m_recoveryDevice = nullptr;
  const int m_recoveryKind = 0;  // 0 none, 1 recovery, 2 DFU
  std::atomic<InputContentDisplay*> m_inputDisplay{nullptr};
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_generation{0};
  QString m_generationName ZEPHLIN_GUARDED_BY(m_nameLock);
  // The size tree and its twelve counters change together.
  uint64_t m_appBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_bookBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_dataBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_userDataBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_logsBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_audioBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_videoBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_cameraRollBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_photoBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_ringtoneBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_totalBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  uint64_t m_freeBytes ZEPHLIN_GUARDED_BY(m_sizeLock) = 0;
  IPod::DeviceSizeInfo m_sizeInfo ZEPHLIN_GUARDED_BY(m_sizeLock);
  QMap<QString, DeviceInfos> m_deviceInfos ZEPHLIN_GUARDED_BY(m_infoLock);
  QMap<QString, AppInfos> m_appInfos ZEPHLIN_GUARDED_BY(m_infoLock);
  QList<_ArtworkFormat const*> m_coverFormats ZEPHLIN_GUARDED_BY(m_formatLock);
  QList<_ArtworkFormat const*> m_photoFormats ZEPHLIN_GUARDED_BY(m_formatLock);
  // Held by getInfo4Feedback for its whole work, around the getters it calls
  // (which take m_infoLock and m_nameLock) and the manager's device-list lock
  // that getGeneration may take.
  zephlin::Mutex m_feedbackLock;
  QString m_cacheDir ZEPHLIN_GUARDED_BY(m_infoLock);

  // The other locks of this object are leaves: nothing is called out while
  // one is held.
  mutable zephlin::SharedMutex m_infoLock;
  mutable zephlin::Mutex m_nameLock;
  mutable zephlin::Mutex m_sizeLock;
  mutable zephlin::Mutex m_formatLock;
  std::vector<std::unique_ptr<_ArtworkFormat>> m_ownedFormats ZEPHLIN_GUARDED_BY(m_formatLock);
  zephlin::Mutex m_recordLock;
  std::vector<std::unique_ptr<_mobile_t>> m_ownedRecords ZEPHLIN_GUARDED_BY(m_recordLock);
};
