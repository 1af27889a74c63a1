// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>
#include <zephlin/iipodmedium.h>

// The library's plain entry points, exported under their bare names.
extern "C" {

// "1.0.9", static storage; not to be freed.
ZEPHLIN_EXPORT const char* DLLVersion();

// Creates the one device manager unless it exists (a second call does
// nothing). Call it from one thread while no other call into the library is
// in progress, and never from inside onEvent.
ZEPHLIN_EXPORT void Initialize_Corvane();

// Stops detection (the scanner thread is stopped and waited for), cancels
// the mobile-device subscription, waits a bounded time for device work under
// way (retries included), empties the device list without events, and
// destroys the manager. No event is raised once it returns; should a device
// have stopped answering in the middle of an operation, the manager finishes
// that one operation in the background and then destroys itself. Device
// objects the host still holds stay valid and are the host's: destroy each
// with `delete` (its destructor is virtual), as deleteIPod needs the manager
// that is now gone. Same calling rules as Initialize_Corvane. Without a
// manager it does nothing; Initialize_Corvane may then create a new one.
ZEPHLIN_EXPORT void Uninitialize_Corvane();

// The current manager, or null before Initialize_Corvane and after
// Uninitialize_Corvane. Any thread. The manager's concrete type is
// IPodMedium (<zephlin/ipodmedium.h>); cast to it for addIpodToList.
ZEPHLIN_EXPORT IIPodMedium* GetIPodMedium();

// The framework version the bridge emulates (static storage, not freed).
ZEPHLIN_EXPORT const char* itunesVersion();

// Sets the framework version to emulate; gives 0 on success, -1 for null.
ZEPHLIN_EXPORT int setiTunesVer(const char* version);

// Where the platform's mobile-device library lives (UTF-8; null allowed).
ZEPHLIN_EXPORT void setMobileLibPath(const char* path);

// Releases a buffer the library allocated for the host; null is ignored.
ZEPHLIN_EXPORT void freexmldata(void* buffer);

}  // extern "C"
