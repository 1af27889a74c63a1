// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The device-information query for the library's own description reader:
// GetiPodInfoPlistByVolume that also says why it could not reach the device.

// As GetiPodInfoPlistByVolume (same result and ownership). `openError`
// receives the errno value with which the device's SCSI node could not be
// opened (EACCES when this user may not), 0 when no open failed.
char* queryInfoPlistByVolume(const char* volumePath, int& openError);
