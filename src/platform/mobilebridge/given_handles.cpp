// SPDX-License-Identifier: LGPL-2.1-or-later
#include "given_handles.h"

#include <mobilebridge/result_codes.h>

#include <zephlin/annotated_mutex.h>

#include <map>

namespace mobilebridge {

namespace {

struct Given {
  am_device* device = nullptr;
  bool departed = false;
  // A service connection: handed to the file service, which now owns it.
  // A file-service connection: the service connection it was opened on (0
  // for one a backend handed out by a way of its own).
  bool toFiles = false;
  uint32_t service = 0;
};

zephlin::Mutex g_mutex;
std::map<uint32_t, Given> g_connections ZEPHLIN_GUARDED_BY(g_mutex);
std::map<AFCConnectionRef, Given> g_fileConnections ZEPHLIN_GUARDED_BY(g_mutex);
std::map<const void*, Listing> g_listings ZEPHLIN_GUARDED_BY(g_mutex);

template <typename Key>
int check(const std::map<Key, Given>& given, Key key) ZEPHLIN_REQUIRES(g_mutex) {
  const auto it = given.find(key);
  if (it == given.end()) return kAMDNotFoundError;
  return it->second.departed ? kAMDNotConnectedError : kAMDSuccess;
}

template <typename Key>
void markLeft(std::map<Key, Given>& given, am_device* device) ZEPHLIN_REQUIRES(g_mutex) {
  for (auto& entry : given)
    if (entry.second.device == device) entry.second.departed = true;
}

}  // namespace

void connectionGiven(uint32_t connection, am_device* device) {
  zephlin::MutexLock lock(g_mutex);
  Given given;
  given.device = device;
  g_connections[connection] = given;
}

void connectionTaken(uint32_t connection) {
  zephlin::MutexLock lock(g_mutex);
  g_connections.erase(connection);
}

namespace {

// check() of a service connection, with `ownedByFiles` for one the file
// service has taken over.
int checkService(uint32_t connection, int ownedByFiles) {
  zephlin::MutexLock lock(g_mutex);
  const int result = check(g_connections, connection);
  return result == kAMDSuccess && g_connections[connection].toFiles ? ownedByFiles : result;
}

}  // namespace

int checkConnection(uint32_t connection) { return checkService(connection, kAMDNotConnectedError); }

int checkConnectionForFiles(uint32_t connection) { return checkService(connection, kAMDInvalidArgumentError); }

void fileConnectionGiven(AFCConnectionRef connection, uint32_t service) {
  zephlin::MutexLock lock(g_mutex);
  const auto it = g_connections.find(service);
  if (it == g_connections.end()) return;
  it->second.toFiles = true;
  Given given;
  given.device = it->second.device;
  given.service = service;
  g_fileConnections[connection] = given;
}

void fileConnectionAdopted(AFCConnectionRef connection, am_device* device) {
  zephlin::MutexLock lock(g_mutex);
  Given given;
  given.device = device;
  g_fileConnections[connection] = given;
}

void fileConnectionTaken(AFCConnectionRef connection) {
  zephlin::MutexLock lock(g_mutex);
  const auto it = g_fileConnections.find(connection);
  if (it == g_fileConnections.end()) return;
  if (it->second.service) g_connections.erase(it->second.service);  // closed with it
  g_fileConnections.erase(it);
}

int checkFileConnection(AFCConnectionRef connection) {
  zephlin::MutexLock lock(g_mutex);
  return check(g_fileConnections, connection);
}

void listingGiven(const void* listing, Listing kind) {
  zephlin::MutexLock lock(g_mutex);
  g_listings[listing] = kind;
}

void listingTaken(const void* listing) {
  zephlin::MutexLock lock(g_mutex);
  g_listings.erase(listing);
}

int checkListing(const void* listing, Listing kind) {
  zephlin::MutexLock lock(g_mutex);
  const auto it = g_listings.find(listing);
  return it != g_listings.end() && it->second == kind ? kAMDSuccess : kAMDNotFoundError;
}

void givenHandlesLeft(am_device* device) {
  zephlin::MutexLock lock(g_mutex);
  markLeft(g_connections, device);
  markLeft(g_fileConnections, device);
}

void forgetGivenHandles() {
  zephlin::MutexLock lock(g_mutex);
  g_connections.clear();
  g_fileConnections.clear();
  g_listings.clear();
}

}  // namespace mobilebridge
