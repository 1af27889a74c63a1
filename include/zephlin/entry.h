// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>
#include <zephlin/iipodmedium.h>

// The library's plain entry points, exported under their bare names.
extern "C" {

// "1.0.9", static storage; not to be freed.
ZEPHLIN_EXPORT const char* DLLVersion();

// Creates the one device manager unless it exists. Called by the host from
// one thread while no other call into the library is in progress.
ZEPHLIN_EXPORT void Initialize_Corvane();

// Stops detection and destroys the manager. Device objects the host still
// holds stay valid; no callback reaches the destroyed manager.
ZEPHLIN_EXPORT void Uninitialize_Corvane();

// The current manager, or null.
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
