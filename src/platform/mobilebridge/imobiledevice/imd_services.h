// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Started service connections: property-list messages, the notification
// proxy's observe/post/listen commands, and the transport under the file
// service. A connection is named by a non-zero 32-bit number that is never
// reused while the backend lives.
//
// When its device goes away every connection of it is closed: its listener
// stops and later calls on its number fail with kAMDNotFoundError.

#include "imd_channel.h"
#include "imd_device.h"

#include <mobilebridge/types.h>
#include <zephlin/annotated_mutex.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mobilebridge {
namespace imd {

struct ServiceConnection {
  ~ServiceConnection();

  uint32_t id = 0;
  std::shared_ptr<DeviceEntry> device;
  std::string service;

  // Guards every use of the channel.
  zephlin::Mutex io;
  // Written with `io` and `wake` held, so either lock keeps it (a pair the
  // analysis cannot name: the field carries no annotation).
  std::unique_ptr<Channel> channel;
  // Held to replace the channel (with `io`) and to shut it down from another
  // thread (without `io`, which a reader may hold): never across a wait.
  zephlin::Mutex wake ZEPHLIN_ACQUIRED_AFTER(io);
  std::atomic<bool> closed{false};
  bool takenByFileService ZEPHLIN_GUARDED_BY(io) = false;

  // Notification listening; never held with `io` or `wake`.
  zephlin::Mutex listen;
  am_notification_callback callback ZEPHLIN_GUARDED_BY(listen) = nullptr;
  void* context ZEPHLIN_GUARDED_BY(listen) = nullptr;
  std::thread listener ZEPHLIN_GUARDED_BY(listen);
};

class ServiceTable {
 public:
  explicit ServiceTable(std::chrono::milliseconds timeout) : m_timeout(timeout) {}
  ~ServiceTable();

  uint32_t add(std::shared_ptr<DeviceEntry> device, std::string service, std::unique_ptr<Channel> channel);
  std::shared_ptr<ServiceConnection> find(uint32_t id) const;
  // Removes and closes one connection.
  int invalidate(uint32_t id);
  // Closes every connection of a device that has gone.
  void closeDevice(const DeviceEntry* device);

  int sendMessage(uint32_t id, plist_t message, int format);
  int receiveMessage(uint32_t id, plist_t* message, int* format);

  int observe(uint32_t id, const char* name);
  int post(uint32_t id, const char* name, plist_t userInfo);
  int listen(uint32_t id, am_notification_callback callback, void* context);

  // Hands the connection's transport to the file service: property-list
  // calls on it fail from then on. Gives the connection.
  std::shared_ptr<ServiceConnection> takeForFileService(uint32_t id, int* result);

  std::chrono::milliseconds timeout() const { return m_timeout; }

  // With the connection's `io` held: puts `fresh` in place of its channel
  // (which is then destroyed). When the connection was closed meanwhile,
  // the fresh channel is shut down at once, as close() would have done.
  static void replaceChannel(ServiceConnection& connection, std::unique_ptr<Channel> fresh)
      ZEPHLIN_REQUIRES(connection.io);

 private:
  static void close(const std::shared_ptr<ServiceConnection>& connection);
  static void listenLoop(std::shared_ptr<ServiceConnection> connection, std::chrono::milliseconds timeout);
  int command(uint32_t id, const char* command, const char* name, plist_t userInfo);

  const std::chrono::milliseconds m_timeout;
  // Held only to look up, add or remove a connection.
  mutable zephlin::Mutex m_mutex;
  std::map<uint32_t, std::shared_ptr<ServiceConnection>> m_connections ZEPHLIN_GUARDED_BY(m_mutex);
  uint32_t m_nextId ZEPHLIN_GUARDED_BY(m_mutex) = 1;
};

}  // namespace imd
}  // namespace mobilebridge
