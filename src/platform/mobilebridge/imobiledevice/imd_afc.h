// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The file service (AFC) over a started "com.apple.afc" service connection.
// Each request is one packet: a 40-byte little-endian header (magic
// "CFA6LPAA", entire length, header length, packet number, operation) and
// its data; the device answers with one packet. Answers are checked against
// the header and size limits before anything is allocated for them.
//
// Written here rather than on afc_client: libimobiledevice 1.3.0's client
// waits a fixed 30 s for every answer (service_receive), where this one is
// bounded by the connection's timeout, and it allocates whatever length the
// device's header announces (up to 4 GiB) where this one applies a limit.
//
// Every answer is matched to its request by the packet number. An answer
// that does not come in time, carries another packet's number or cannot be
// read leaves the stream out of step (a late answer would be taken for the
// next request's): the request fails (kAMDTimeOutError, kAMDInvalidResponseError
// or the read's failure), the connection under it is shut down, and the next
// request on the same AFCConnectionRef first starts the service again
// through the device's lockdown connection (which must then be open, with
// its session, as for AMDeviceStartService) and goes out on the fresh
// connection. Files opened on the old connection are gone with it.

#include "imd_services.h"

#include <mobilebridge/types.h>
#include <zephlin/annotated_mutex.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mobilebridge {
namespace imd {

class FileService {
 public:
  // Starts a device's service again: the channel of a fresh connection to
  // it, or a failure.
  using Reopen = std::function<int(DeviceEntry& device, const std::string& service, std::unique_ptr<Channel>* channel)>;

  FileService(ServiceTable& services, Reopen reopen) : m_services(services), m_reopen(std::move(reopen)) {}
  ~FileService();

  int open(uint32_t serviceConnection, unsigned int timeoutSeconds, AFCConnectionRef* connection);
  int close(AFCConnectionRef connection);
  int makeDirectory(AFCConnectionRef connection, const char* path);
  int openDirectory(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory);
  int readDirectory(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry);
  int closeDirectory(AFCConnectionRef connection, AFCDirectoryRef directory);
  int openInfo(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info);
  int readInfo(AFCDictionaryRef info, char** key, char** value);
  int closeInfo(AFCDictionaryRef info);
  int openFile(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file);
  int readFile(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length);
  int lockFile(AFCConnectionRef connection, AFCFileRef file, bool lock);
  int closeFile(AFCConnectionRef connection, AFCFileRef file);
  int rename(AFCConnectionRef connection, const char* oldPath, const char* newPath);

  // Closes the file-service connections made over a device's service
  // connections once the device has gone.
  void closeDevice(const DeviceEntry* device);

 private:
  struct Connection;
  struct Listing;

  std::shared_ptr<Connection> findConnection(AFCConnectionRef connection) const;
  std::shared_ptr<Listing> findListing(const void* handle, bool keyValues) const;
  int request(Connection& connection, uint64_t operation, const std::string& data, size_t maxAnswer,
              uint64_t* answerOperation, std::string* answer);
  int listing(AFCConnectionRef connection, uint64_t operation, const char* path, bool keyValues, void** handle);

  // With `io` held: the connection is out of step; shuts its channel down.
  static void loseStep(Connection& connection, Channel& channel);

  ServiceTable& m_services;
  const Reopen m_reopen;
  // Guards the two lists and the reading position of every listing; held
  // only for that, never with a connection's `io`.
  mutable zephlin::Mutex m_mutex;
  std::vector<std::shared_ptr<Connection>> m_connections ZEPHLIN_GUARDED_BY(m_mutex);
  std::vector<std::shared_ptr<Listing>> m_listings ZEPHLIN_GUARDED_BY(m_mutex);
};

}  // namespace imd
}  // namespace mobilebridge
