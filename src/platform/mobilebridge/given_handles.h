// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The service connection numbers, file-service connections and file-service
// listings (directories, file information) the bridge has handed out from
// the current backend, and the device each connection belongs to. They reach
// callers only through the bridge, so the bridge itself answers a call on
// one it never gave out (or took back), or on a connection whose device has
// left, with the same code whatever the backend. Internal to the bridge.

#include <mobilebridge/types.h>

#include <cstdint>

namespace mobilebridge {

void connectionGiven(uint32_t connection, am_device* device);
void connectionTaken(uint32_t connection);
// 0 for a connection number handed out and not invalidated whose device is
// still there; kAMDNotFoundError for one never handed out or invalidated;
// kAMDNotConnectedError for one whose device has left, or that was handed
// to the file service (which owns it from then on).
int checkConnection(uint32_t connection);
// The same for opening the file service on the connection, except that one
// already handed to the file service gives kAMDInvalidArgumentError.
int checkConnectionForFiles(uint32_t connection);

// A file-service connection opened on the service connection `service`,
// which the file service owns from then on and which closes with it.
void fileConnectionGiven(AFCConnectionRef connection, uint32_t service);
// One a backend handed out by a way of its own, for `device`.
void fileConnectionAdopted(AFCConnectionRef connection, am_device* device);
// Closed: it, and the service connection it was opened on, are taken back.
void fileConnectionTaken(AFCConnectionRef connection);
int checkFileConnection(AFCConnectionRef connection);

// A listing is read after its device left as before (it was read whole
// when opened); only its kind and whether it is open are checked:
// kAMDNotFoundError for one never handed out, closed, or of the other kind.
enum class Listing { Directory, FileInfo };
void listingGiven(const void* listing, Listing kind);
void listingTaken(const void* listing);
int checkListing(const void* listing, Listing kind);

// The device left: its connections are gone with it, whether or not it
// comes back under the same handle.
void givenHandlesLeft(am_device* device);
// Forgets every handle: they belonged to a backend being replaced.
void forgetGivenHandles();

}  // namespace mobilebridge
