// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Reading a disk-mode iPod's device-information property list, which the
// device serves as vendor pages of the SCSI INQUIRY command: page 0xC0 lists
// the pages, and their payloads, one after the other, make up the XML text
// that sysinfo_extended_parse_from_xml reads.
//
// Registry entries are ids of the SCSI transport's device registry (sysfs on
// this system, see <zephlin/scsi_transport.h>); 0 names no entry.
// Diagnostics go to standard output and standard error, not to the log.
// None of these functions takes a lock of the library; exclusive access to
// the device keeps two queries of one device apart.
#include <zephlin/export.h>

#include <plist/plist.h>

// A device's SCSI task interface, as found for a registry entry, and the
// interface opened on it. Both are opaque; release them with
// ReleaseDeviceInterfaceUsingSTUC and DestroyPlugInUsingSTUC.
typedef struct ZephlinScsiPlugIn ZephlinScsiPlugIn;
typedef struct ZephlinScsiDeviceInterface ZephlinScsiDeviceInterface;

extern "C" {

// Finds the mounted volume whose root is exactly `volumePath` and reads the
// information property list of the device behind it. Gives the path of a
// new file holding the text (mode 0600, unique name in the temporary-files
// directory); the path is malloc'd and the caller releases it with
// freexmldata and removes the file when done. Null on any failure.
// Each INQUIRY is given 10 seconds, and the whole reading of the pages 12
// seconds: each command gets no more than what is left of that, and a
// device that has not answered every listed page by then gives null (with
// a line on standard error), so a slow device costs 12 seconds at most,
// not one timeout per page.
ZEPHLIN_EXPORT char* GetiPodInfoPlistByVolume(const char* volumePath);

// Finds the SCSI task interface of `entry` and opens it. On success gives
// true and stores both handles, which the caller owns: release the
// interface with ReleaseDeviceInterfaceUsingSTUC, then destroy the plug-in
// with DestroyPlugInUsingSTUC. On failure gives false and stores nothing.
ZEPHLIN_EXPORT bool CreateDeviceInterfaceUsingSTUC(unsigned int entry, ZephlinScsiPlugIn** plugIn,
                                                   ZephlinScsiDeviceInterface** deviceInterface);

// Reads vital-product-data page `page` into `buffer`, which must hold 255
// bytes (zeroed first). True when the command ran with status GOOD.
ZEPHLIN_EXPORT bool ExecuteVPDInquiryUsingSTUC(ZephlinScsiDeviceInterface* deviceInterface, unsigned char page,
                                               unsigned char* buffer);

// Stores in *dictionary a new dictionary
// { "IOPropertyMatch": { "SCSITaskDeviceCategory": "iPodUserClientDevice" } }
// that the caller owns and frees with plist_free. Null does nothing.
ZEPHLIN_EXPORT void CreateMatchingDictionaryForSTUC(plist_t* dictionary);

// Closes an interface CreateDeviceInterfaceUsingSTUC gave; null is ignored.
ZEPHLIN_EXPORT void ReleaseDeviceInterfaceUsingSTUC(ZephlinScsiDeviceInterface* deviceInterface);

// Destroys a plug-in CreateDeviceInterfaceUsingSTUC gave; null is ignored.
ZEPHLIN_EXPORT void DestroyPlugInUsingSTUC(ZephlinScsiPlugIn* plugIn);

}  // extern "C"

// Reads the property list of the device called `deviceName` under /dev (a
// disk or partition such as "sdb" or "sdb1"). Result as for
// GetiPodInfoPlistByVolume: a malloc'd path released with freexmldata, or
// null.
ZEPHLIN_EXPORT char* GetiPodInfoPlistByDeviceID(char* deviceName);

// Reads the property list through the SCSI task interface of `entry`.
// Result as for GetiPodInfoPlistByVolume.
ZEPHLIN_EXPORT char* GetiPodInfoPlistByServiceID(unsigned int entry);

// The first of `entry` and its parents, nearest first, that has a SCSI task
// interface; 0 for none.
ZEPHLIN_EXPORT unsigned int ProbeNearby(unsigned int entry);

// Whether `entry` has a SCSI task interface that can be opened.
ZEPHLIN_EXPORT bool isValidiPodDevice(unsigned int entry);

// Decodes the hexadecimal digits of the first <string> element of `text`
// (up to 16 characters) into the 8 bytes at `output`; other characters count
// as 0, and a text without <string> gives 8 zero bytes. Null `output` does
// nothing; null `text` gives zeros.
ZEPHLIN_EXPORT void GetFirstKeyValue(const char* text, unsigned char* output);
