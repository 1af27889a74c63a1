// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Settings of a mobile device read or changed through its lockdown service,
// and two host-set capability flags. Records are borrowed. Every function
// that connects to the device also disconnects before it returns.

#include <zephlin/export.h>
#include <zephlin/mobile_record.h>

extern "C" {

// Sets the device name (UTF-8). Connects and starts a session itself.
// 0 when renamed, -1 on failure (also for a null argument).
ZEPHLIN_EXPORT int rename_device(_mobile_t* mobile, char const* name);

// Whether the device encrypts its backups ("WillEncrypt" of
// "com.apple.mobile.backup" above 0). Runs inside the caller's connection and
// session. False when it cannot be read.
ZEPHLIN_EXPORT bool isiPhoneBackupEncrypted(_mobile_t* mobile);

// The "DisableTethered" number of the tethered-sync contacts setting (non-zero:
// tethered contact sync is disabled); 0 when it cannot be read.
ZEPHLIN_EXPORT int isContactSyncBytethered(_mobile_t* mobile);

// Turns tethered contact sync back on when it is disabled, replacing the
// whole "Contacts" value of "com.apple.mobile.tethered_sync" with
// {"DisableTethered": 0}. 1 when written, else 0 (also when it was not
// disabled).
ZEPHLIN_EXPORT int settetheredenable(_mobile_t* mobile);

// 1 when "iCloud" is among the contacts' "AccountNames" or "Sources" of
// "com.apple.mobile.data_sync", else 0.
ZEPHLIN_EXPORT int isContactSyncByiCloud(_mobile_t* mobile);

// The record's host-set flags; 0 for a null record. No device access.
ZEPHLIN_EXPORT int isSupportWiffSyncing(_mobile_t* mobile);
ZEPHLIN_EXPORT int isSupportAirTraffic(_mobile_t* mobile);

}  // extern "C"
