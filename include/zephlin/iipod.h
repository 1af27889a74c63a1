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

// Host-side types. The library never looks inside them and never frees
// them: InputContentDisplay is the host's display object, handed to the
// manager with IIPodMedium::setInputContectDisp and from there to every
// device it adds (stored only, nothing in the library calls it);
// DeviceDBStatus_st is what a host passes to reopen(). Both are declared
// here only so that pointers to them can cross the interface; the host
// defines them as it likes.
struct DeviceDBStatus_st;
class InputContentDisplay;

// One connected device, as the host sees it. The order of the virtual
// operations is part of the binary interface.
//
// Ownership: the manager creates device objects and hands them out through
// events and lookups; the host destroys them with IIPodMedium::deleteIPod
// after their last event (IPOD_EVENT_REMOVED, _DFU_DISCONNECTED,
// _RECOVERY_DISCONNECTED), or with delete after Uninitialize_Corvane, never
// inside onEvent. After IPOD_EVENT_DISCARDED the library destroys the
// object itself as soon as the listeners return.
//
// Threads: every operation may be called from any thread while the object
// is alive; none raises an event. Getters answer from what the object has
// stored, also after close(). Texts that are unknown are empty.
//
// Keys: the text getters read the top level of the device-information tree
// (getAllDeviceInfos()), keyed by the lockdown value names. For a mobile
// device the library fills it from the device when it arrives and on every
// open(); for a disk-mode device it holds only what the host put in with
// IPod::insertAttribute; for recovery and DFU-mode devices it is empty.
class IIPod : public IDistributor {
 public:
  enum EnumDeviceType {
    DEVICE_TYPE_DISK = 0,    // a mounted disk-mode volume
    DEVICE_TYPE_MOBILE = 1   // a mobile-device framework device, recovery and DFU included
  };

  // Media kinds 0 to 12, as isSupportMediaType takes them. Their meanings
  // belong to the host; the library only answers which kinds a device
  // takes.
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

  // Releases the object's own storage only: it does not close, disconnect,
  // notify, or free the mobile record or the recovery handle.
  ~IIPod() override = default;
  // The device's own listener registry (see IDistributor). The library
  // raises every event on the manager's registry; this one delivers only
  // what the host itself passes to notifyEvent.
  void registerIPodListener(IPodListener* listener) override = 0;
  void unregisterIPodListener(IPodListener* listener) override = 0;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override = 0;
  void clearListerners() override = 0;

  // Loads a mobile device's information again (lockdown values and
  // installed applications) through a connection and session of its own.
  // Always true, also when the device could not be reached (it then keeps
  // what it had). The manager calls it when it adds a device.
  virtual bool open() = 0;
  // Marks the object closed (logs "device is removed !!!", tag "zephlin",
  // level 0). Nothing is disconnected or released; the getters keep
  // answering. The manager calls it between IPOD_EVENT_REMOVING and _REMOVED.
  virtual void close() = 0;
  // Whether close() was called; the flag never resets.
  virtual bool isClosed() = 0;
  // Does nothing and gives false, whatever `status` (which is not read).
  virtual bool reopen(DeviceDBStatus_st* status) = 0;
  // Sets the mobile device's name on the device (lockdown "DeviceName");
  // true when the device took it. false for a device without a mobile
  // record. getName() keeps the old name until the information is loaded
  // again (open()). Connects and starts a session of its own.
  virtual bool rename(const QString& name) = 0;
  // "DeviceName". A disk-mode device's is its volume's label, which the
  // description reader puts there (<zephlin/disk_description.h>); without
  // one, the name of the folder its volume is mounted at.
  virtual QString getName() = 0;
  // The display name of getGeneration() ("iPod classic", "iPhone 6"), empty
  // when the generation is not identified.
  virtual QString getGenerationName() = 0;
  // "SerialNumber".
  virtual QString getSerialNum() = 0;
  // "ModelNumber".
  virtual QString getModelNum() = 0;
  // "VolumeFormat" (for disk-mode devices, what the host inserted).
  virtual QString getFileSystem() = 0;
  // "ProductVersion": the firmware version.
  virtual QString getSoftwareVersion() = 0;
  // The same as getMountPoint().
  virtual QString getFirewireid() = 0;
  // "ProductType" ("iPhone7,2", "iPod5,1").
  virtual QString getProductType() = 0;
  // The device's key in the manager's list: the volume's mount path for a
  // disk-mode device, the device identifier for a mobile device; when that
  // is empty, "UniqueDeviceID" without its hyphens (empty for recovery and
  // DFU-mode devices).
  virtual QString getMountPoint() = 0;
  // "UniqueDeviceID", as stored (hyphens kept).
  virtual QString getBaseUDID() = 0;
  // "FamilyID" (a decimal number as text; for disk-mode devices, what the
  // host inserted).
  virtual QString getFamilyID() = 0;
  // Empty for a device the library identified (it has a product type, a
  // generation and a generation name); otherwise one line for a feedback
  // report, "MNS:<model>_SN:<serial>_PT:<product type>_FID:<family>", empty
  // fields left empty. Holds the device's lock while it works.
  virtual QString getInfo4Feedback() = 0;
  // "DeviceEnclosureColor".
  virtual QString getDeviceColor() = 0;
  // The unique chip identifier, asked of the device each time ("UniqueChipID"
  // for a mobile device, the recovery or DFU handle's own for those); 0 when
  // it cannot be had (disk-mode devices).
  virtual uint64_t getECID() = 0;
  // Asks the mobile device whether its backups are encrypted (the
  // "WillEncrypt" value of the "com.apple.mobile.backup" domain). true when
  // the answer was obtained, and only then is `encrypted` written. Connects
  // and starts a session of its own; false without a mobile record.
  virtual bool checkBackupEncrypted(bool& encrypted) = 0;
  // The checksum type, 0 to 3, that the host applies when it writes the
  // device's database: 1 for nano 3G to 5G and classic, 2 for iPod touch 1G
  // to 3G and the first iPhone, 3 for nano 6G and 7G and later iOS devices
  // (iPad Air 2: 0), 0 for everything else, unidentified devices included.
  // The meaning of each type belongs to the host.
  virtual int getChecksumType() = 0;
  // The product generation, from the device's product type, model number or
  // serial number (a disk-mode device must be listed, see
  // IPodMedium::addIpodToList); GEN_UNKNOWN (-1) or 0 when not identified.
  // Cached once found. May take the manager's list lock.
  virtual IpodGeneration getGeneration() = 0;
  // The photo and cover-art formats the device takes: from the artwork
  // description in its own information when it has one, else the built-in
  // list of its generation. The records belong to the library: built-in
  // ones live as long as the library, those built from the description as
  // long as this object. Do not free them.
  virtual QList<_ArtworkFormat const*> getSupportPhotoArtworkFmts() = 0;
  virtual QList<_ArtworkFormat const*> getSupportCovrArtworkFmts() = 0;
  // Storage use in kilobytes (bytes / 1024), from the last asset-metrics
  // message handed to setAssetMetrics; 0 before the first. Audio counts
  // music, iTunes U, voice memos and ringtones; video movies, home videos and
  // music videos; photo the camera roll and synced photos; total and free
  // are the whole storage's. A disk-mode device that has no message with a
  // total (such a device sends none) answers total and free (and
  // IPod::getUsedSize the used space) from its volume instead, asked again
  // on every call (statvfs: total f_blocks, free f_bavail, used f_blocks -
  // f_bfree, in fragment units); 0 when the volume is gone (its path no
  // longer the top of a mount, as after a lazy unmount) or gives no answer
  // within a second.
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
  // Capability flags. isIPhoneFamily, isSupportPhoto, isSupportSMS,
  // isSupportWiffSyncing, isSupportAirTraffic and isATHDeivce follow only
  // from how the device is reached: true for every DEVICE_TYPE_MOBILE device
  // (recovery and DFU included), false for disk-mode devices.
  // isSupportConcent is always true. isSupportCDB goes by generation (nano
  // 5G to 7G, iPod touch 4G and later, iPads, iPhone 4 and later; touch 1G
  // to 3G and iPhone to 3GS when the firmware version is a whole number
  // above 2).
  virtual bool isSupportPhoto() = 0;
  // Whether the device takes media kind `type` (see DeviceMediaType): every
  // kind for mobile devices; for disk-mode devices, the kinds of their
  // generation in the library's table, or the basic set for a generation
  // the table does not list. MEDIA_TYPE_12 only on mobile devices.
  virtual bool isSupportMediaType(IIPod::DeviceMediaType type) = 0;
  virtual bool isSupportSMS() = 0;
  virtual bool isSupportConcent() = 0;
  virtual bool isATHDeivce() = 0;
  virtual bool isIPhoneFamily() = 0;
  virtual bool isSupportWiffSyncing() = 0;
  virtual bool isSupportAirTraffic() = 0;
  virtual bool isSupportCDB() = 0;
  // How the device is reached (recovery and DFU-mode devices: MOBILE).
  virtual IIPod::EnumDeviceType getDeviceType() = 0;
  // Stores the host's display object (not owned, never called).
  virtual void setInputContectDisp(InputContentDisplay* display) = 0;
  // Hands in an asset-metrics message: `length` bytes of a binary property
  // list whose top-level "Params" dictionary describes the storage. Each
  // node is a dictionary whose "_PhysicalSize", "_FreeSize",
  // "_PurgeableSize" and "_Count" (unsigned integers) are its numbers and
  // whose other dictionary-valued keys are sub-categories, to any depth. The
  // categories read: "Application", "Book", "Data", "Media" ("Music",
  // "iTunesU", "Movie", "HomeVideo", "MusicVideo"), "VoiceMemo", "Photo"
  // ("CameraRoll", "Photo"), "Ringtone", "UserData", "Logs"; the root's own
  // numbers are the total and free space. A message that does not parse or
  // lacks "Params" changes nothing; a category in a new message replaces the
  // old one. The bytes are copied; the caller keeps them.
  virtual void setAssetMetrics(const unsigned char* data, int length) = 0;
  // The file-service connection the host stored in the mobile record
  // (_mobile_t::afcHandle), null without a record. The library opens none.
  virtual AFCConnectionRef afcConnection() = 0;
  // The bridge's handle of a mobile device, null without a record. Owned by
  // the bridge.
  virtual am_device* amDevice() = 0;
  // The handle of a recovery or DFU-mode device, else null. Owned by the
  // bridge; pass it to IIPodMedium::rebootDevice.
  virtual am_recovery_device* recDevice() = 0;
  // A folder for the host's own use; the library only stores it, with a
  // trailing "/" added unless it ends in "/" or "\". Default: the system's
  // temporary-files folder.
  virtual void setCacheDir(QString dir) = 0;
  virtual QString getCacheDir() = 0;
  // Takes the device's sync lock (posts the sync notifications and locks the
  // lock file through the host's file-service connection in afcHandle);
  // true when taken. false without a mobile record or connection.
  virtual bool beginSync() = 0;
  // Releases the sync lock and announces the end of the sync; true when done.
  virtual bool endSync() = 0;
  // Copies of the device-information tree (lockdown values under their
  // names, nested dictionaries as subtrees) and of the installed
  // applications by bundle identifier (mobile devices).
  virtual QMap<QString, DeviceInfos> getAllDeviceInfos() = 0;
  virtual QMap<QString, AppInfos> getAllAppInfos() = 0;
};
