// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A mobile device's lockdown information and installed applications, and its
// identifier.

#include <zephlin/export.h>
#include <zephlin/mobile_record.h>

class IPod;

extern "C" {

// Reads the default lockdown domain and ten named domains into the device's
// information tree (later domains win for keys that several deliver) and
// lists its applications through the installation proxy into its
// application map (the exchange reads at most 4,096 replies and keeps at
// most 65,536 applications). Neither map is cleared first. Makes no connection or
// session itself: the caller connects (and starts a session for the
// applications) around it. Borrows both arguments; null ones do nothing.
// Safe while other threads read the device: the maps are changed only
// under the device's lock, after all device calls.
ZEPHLIN_EXPORT void loadIPhoneInfo(_mobile_t* mobile, IPod* device);

// The device's "com.apple.mobile.iTunes" domain as XML property-list text
// through "</plist>", zero-terminated; `*size` receives its length plus one.
// Connects and starts a session itself. Gives null on any failure, leaving
// `*size` untouched; `size` may be null. The caller frees the text with
// freexmldata.
ZEPHLIN_EXPORT char* getplistfromDevice(_mobile_t* mobile, int* size);

// Writes the device identifier as zero-terminated UTF-8 into `destination`,
// which must hold 1,024 bytes. An identifier that does not fit, a null
// argument or a failed read leaves the destination untouched.
ZEPHLIN_EXPORT void getIdentifier(am_device* device, char* destination);

// As getIdentifier for the record's device; 1 when written, else 0.
ZEPHLIN_EXPORT int getIdentifierbymobile(_mobile_t* mobile, char* destination);

}  // extern "C"
