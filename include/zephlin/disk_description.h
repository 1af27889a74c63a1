// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Reading a disk-mode iPod's description of itself and handing it to its
// device object, so that the identity getters, the codec description and the
// artwork-format getters answer from what the device says.
//
// Where the description comes from, in this order:
//   1. "iPod_Control/Device/SysInfoExtended" on the volume: a property list
//      (XML, or binary, which is read as well);
//   2. "iPod_Control/Device/SysInfo" on the volume: "key: value" lines;
//   3. the device itself over SCSI (GetiPodInfoPlistByVolume), asked only
//      when the volume holds no usable SysInfoExtended: the same property
//      list as that file.
// A later source only fills what the earlier ones left out. Files are read
// as hostile input: regular files only, nothing followed out of the volume,
// never a blocking open, at most 4 MiB; every property list passes the
// library's parsing gate before it is parsed.
//
// What goes into the device's information tree (getAllDeviceInfos), getter
// by getter:
//
//   getter               key               taken from
//   getName              "DeviceName"      the label of the file system at the top of the volume (libblkid,
//                                          or udev's ID_FS_LABEL where udev recorded the device): the name
//                                          the user gave the iPod; none without a label (getName then
//                                          gives the mount folder's name)
//   getSerialNum         "SerialNumber"    SysInfoExtended "SerialNumber"; SysInfo "pszSerialNumber"
//   getModelNum          "ModelNumber"     SysInfoExtended "ModelNumStr"; SysInfo "ModelNumStr"
//   getSoftwareVersion   "ProductVersion"  SysInfoExtended "VisibleBuildID", else "BuildID"; SysInfo
//                                          "visibleBuildID", else "buildID" (the version in parentheses)
//   getFamilyID          "FamilyID"        SysInfoExtended "FamilyID" (decimal); SysInfo "iPodFamily"
//                                          when not 0
//   getFileSystem        "VolumeFormat"    SysInfoExtended "VolumeFormat"; else the type of the mount the
//                                          volume lies on (also for a volume that describes nothing): the
//                                          scanner's reading of the mount table for a volume it lists, else
//                                          the kernel's answer for that one mount (statmount, or statfs's
//                                          magic number, which names the ext family "ext4")
//   getSupportCovrArtworkFmts  "AlbumArt"            SysInfoExtended "AlbumArt" (one node per format,
//                                                    keyed by its "FormatId")
//   getSupportPhotoArtworkFmts "ImageSpecifications" SysInfoExtended "ImageSpecifications" (likewise)
//   (no getter)          "FireWireGUID"    SysInfoExtended "FireWireGUID"; SysInfo "FirewireGuid" without
//                                          its "0x". getFirewireid gives the mount point, as for every
//                                          disk-mode device, not this value.
//   (no getter)          "SysInfoExtended" the property list as XML text: diskDeviceCodecs reads it
//   (no getter)          every other top-level entry of SysInfoExtended under its own key
//                        ("AudioCodecs", "VideoCodecs", "BuildID", ...), converted as parseDictionary does
//
// Not described by these devices, so left empty: getProductType
// ("ProductType"), getBaseUDID ("UniqueDeviceID") and getDeviceColor
// ("DeviceEnclosureColor"). The generation (getGeneration) follows from the
// serial number, the family and the model number.
//
// Storage is not part of the description: a disk-mode device's
// getUsedTotalSpaceKB, getUsedFreeSpaceKB and getUsedSize answer from its
// volume (statvfs, asked again on every call) unless the host handed in an
// asset-metrics message with a total (see <zephlin/ipod.h>).
//
// A key the tree already holds keeps its value (as with insertAttribute),
// so what a host inserted first stays.
#include <zephlin/device_infos.h>
#include <zephlin/export.h>
#include <zephlin/sysinfo_extended.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class IIPod;

// The udev rule installed with the library that lets the user at the seat
// query a disk-mode iPod over SCSI (its SCSI generic node).
#define ZEPHLIN_IPOD_UDEV_RULE "70-zephlin-ipod.rules"

// The places a description is looked for.
enum DiskDescriptionSource {
  DISK_SOURCE_SYSINFO_EXTENDED = 0,
  DISK_SOURCE_SYSINFO = 1,
  DISK_SOURCE_SCSI = 2,
};

// What became of one place.
enum DiskDescriptionStatus {
  DISK_DESCRIPTION_READ = 0,          // read and used
  DISK_DESCRIPTION_MISSING,           // not there: no such file
  DISK_DESCRIPTION_FOLDER,            // a folder where the file should be
  DISK_DESCRIPTION_NOT_REGULAR,       // a FIFO, socket or device node: never opened for reading
  DISK_DESCRIPTION_TOO_LARGE,         // larger than a description can be (4 MiB; 64 KiB over SCSI)
  DISK_DESCRIPTION_UNREADABLE,        // no permission, or a read error (see `error`)
  DISK_DESCRIPTION_OUTSIDE_VOLUME,    // a link (or "..") that leads out of the volume
  DISK_DESCRIPTION_NOT_A_DESCRIPTION, // not a property list holding a dictionary, or refused by the
                                      // parsing gate (too deep, too large when expanded, malformed)
  DISK_DESCRIPTION_ACCESS_DENIED,     // SCSI: this user may not open the iPod's SCSI node; the rule
                                      // ZEPHLIN_IPOD_UDEV_RULE grants it
  DISK_DESCRIPTION_NO_ANSWER,         // SCSI: no device behind the volume answered with a description
  DISK_DESCRIPTION_NOT_ASKED,         // SCSI: not asked (SysInfoExtended was read, or the caller said not to)
  DISK_DESCRIPTION_VOLUME_CHANGED,    // every place: the volume was unmounted or replaced while it was read,
                                      // so nothing read is used (see readDiskDescription)
};

struct DiskDescriptionAttempt {
  DiskDescriptionSource source = DISK_SOURCE_SYSINFO_EXTENDED;
  QString path;  // the file; for SCSI the volume
  DiskDescriptionStatus status = DISK_DESCRIPTION_MISSING;
  int error = 0;  // the errno value behind UNREADABLE and ACCESS_DENIED, else 0
};

// A description as read from one volume.
struct ZEPHLIN_EXPORT DiskDescription {
  QString mountPoint;
  // Every place, in the order above, with what became of it (three entries).
  QList<DiskDescriptionAttempt> attempts;
  // The property list as XML text (the file, a binary file converted, or the
  // SCSI answer); empty when there is none. sysinfo_extended_parse_from_xml
  // reads it.
  QByteArray xml;
  // What applyDiskDescription puts into the device's tree (keys as above).
  QMap<QString, DeviceInfos> infos;

  // Whether any place gave a description.
  bool found() const;
  // The places that gave something, joined with "+" ("SysInfoExtended+SysInfo",
  // "scsi"); empty when none did.
  QString sourceText() const;
};

// Options of readDiskDescription and describeDiskDevice.
enum DiskDescriptionFlags {
  DISK_DESCRIPTION_DEFAULT = 0,
  DISK_DESCRIPTION_NO_SCSI = 1,  // never ask the device over SCSI
};

// Reads the description of the iPod whose volume is mounted at
// `mountPoint`. Never fails as a whole: what each place gave, or why it gave
// nothing, is in `attempts`. What is mounted at the path (its mount and
// device number) is looked at before and after the reading: a volume
// replaced by another while it was read is read again (three readings at
// most), and one unmounted while it was read (a lazy unmount included) or
// still changing after the third gives no entries, with every attempt
// DISK_DESCRIPTION_VOLUME_CHANGED, so a description never comes with the
// file system of whatever is mounted there after it. The SCSI step prints
// the query's diagnostics on standard output and standard error, as
// GetiPodInfoPlistByVolume does, and may take as long as the device takes to
// answer (12 seconds at most, see GetiPodInfoPlistByVolume).
// Thread-safe; keeps no state.
ZEPHLIN_EXPORT DiskDescription readDiskDescription(const QString& mountPoint, int flags = DISK_DESCRIPTION_DEFAULT);

// Puts the description's entries into the device's information tree (keys
// already there keep their values). Reads nothing from the volume: the
// scanner calls it on its own thread with a description read elsewhere. False, changing nothing, for a null
// device, one that is not the library's IPod, or an empty description.
// Thread-safe against the device's getters.
ZEPHLIN_EXPORT bool applyDiskDescription(IIPod* device, const DiskDescription& description);

// readDiskDescription of the device's mount point, then applyDiskDescription.
// Gives whether anything was found; `out`, when given, receives the
// description. A host calls it when it hears IPOD_EVENT_ARRIVING for a
// disk-mode device that was announced without a description
// (setDescribeDiskDevicesOnArrival(false)), on a thread of its own: it reads
// the volume and waits as long as the volume takes.
ZEPHLIN_EXPORT bool describeDiskDevice(IIPod* device, DiskDescription* out = nullptr,
                                       int flags = DISK_DESCRIPTION_DEFAULT);

// The codec description (as sysinfo_extended_parse_from_xml gives it) of the
// property list a description put into the device; null when the device has
// none. Ownership as stated for sysinfo_extended_t.
ZEPHLIN_EXPORT sysinfo_extended_t* diskDeviceCodecs(IIPod* device);

// When on (the default), every disk-mode device is described before it is
// announced with IPOD_EVENT_ARRIVING, so listeners hear of a device that
// already knows what it is: its generation, serial number, model, family,
// firmware and artwork formats answer at ARRIVING. The volume scanner reads
// the description on a thread of its own, bounded in time (a volume that
// does not answer is given up and tried again when the mount table
// changes); addIPodByMountPoint called by the host reads it on the host's
// thread. Off: devices are announced at once and nothing is read.
// Process-wide; thread-safe; the scanner takes the setting as it finds each
// volume.
ZEPHLIN_EXPORT void setDescribeDiskDevicesOnArrival(bool on);
ZEPHLIN_EXPORT bool describeDiskDevicesOnArrival();

// A short text for messages: "is a folder", "is not a regular file", ...;
// empty for DISK_DESCRIPTION_READ.
ZEPHLIN_EXPORT const char* diskDescriptionStatusText(DiskDescriptionStatus status);
