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

#include "imd_services.h"

#include <mobilebridge/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mobilebridge {
namespace imd {

class FileService {
 public:
  explicit FileService(ServiceTable& services) : m_services(services) {}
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

  ServiceTable& m_services;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<Connection>> m_connections;
  std::vector<std::shared_ptr<Listing>> m_listings;
};

}  // namespace imd
}  // namespace mobilebridge
