// SPDX-License-Identifier: LGPL-2.1-or-later
// Service connections and the notification-proxy protocol.
#include "imd_services.h"
#include <mobilebridge/cftype.h>

#include "imd_errors.h"

#include <supportkit/log.h>

#include <cstdlib>
#include <cstring>

namespace mobilebridge {
namespace imd {

namespace {

// How long the listener's receive waits for a first byte the socket does
// not hold yet: it reads what SSL has decrypted ahead and what the socket
// holds, then the listener sleeps on the socket itself. (Long enough for
// the receive's own wait to be one: its deadline counts whole
// milliseconds.)
constexpr std::chrono::milliseconds kListenPeek{20};

std::string stringOf(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  return plistStringText(node);
}

}  // namespace

ServiceConnection::~ServiceConnection() {
  if (listener.joinable()) {
    if (listener.get_id() == std::this_thread::get_id())
      listener.detach();
    else
      listener.join();
  }
}

ServiceTable::~ServiceTable() {
  std::map<uint32_t, std::shared_ptr<ServiceConnection>> all;
  {
    zephlin::MutexLock lock(m_mutex);
    all.swap(m_connections);
  }
  for (auto& entry : all) close(entry.second);
}

uint32_t ServiceTable::add(std::shared_ptr<DeviceEntry> device, std::string service, std::unique_ptr<Channel> channel) {
  auto connection = std::make_shared<ServiceConnection>();
  connection->device = std::move(device);
  connection->service = std::move(service);
  connection->channel = std::move(channel);
  zephlin::MutexLock lock(m_mutex);
  uint32_t id = m_nextId++;
  if (id == 0) id = m_nextId++;
  connection->id = id;
  m_connections[id] = std::move(connection);
  return id;
}

std::shared_ptr<ServiceConnection> ServiceTable::find(uint32_t id) const {
  zephlin::MutexLock lock(m_mutex);
  auto it = m_connections.find(id);
  return it == m_connections.end() ? nullptr : it->second;
}

void ServiceTable::close(const std::shared_ptr<ServiceConnection>& connection) {
  if (!connection) return;
  connection->closed = true;
  // Wakes a listener or a reader blocked on the connection; `io` may be
  // held by them, so the channel is shut down without it.
  {
    zephlin::MutexLock lock(connection->wake);
    if (connection->channel) connection->channel->shutdown();
  }
  std::thread listener;
  {
    zephlin::MutexLock lock(connection->listen);
    listener.swap(connection->listener);
  }
  if (listener.joinable()) {
    if (listener.get_id() == std::this_thread::get_id())
      listener.detach();  // closed from its own callback: it ends after it returns
    else
      listener.join();
  }
}

void ServiceTable::replaceChannel(ServiceConnection& connection, std::unique_ptr<Channel> fresh) {
  {
    zephlin::MutexLock lock(connection.wake);
    connection.channel.swap(fresh);
    // close() marks the connection closed before it looks for the channel
    // to shut down: it found the fresh one, or the flag is seen here.
    if (connection.closed && connection.channel) connection.channel->shutdown();
  }
  // `fresh` now holds the old channel, destroyed here outside `wake`.
}

int ServiceTable::invalidate(uint32_t id) {
  std::shared_ptr<ServiceConnection> connection;
  {
    zephlin::MutexLock lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end()) return kAMDNotFoundError;
    connection = it->second;
    m_connections.erase(it);
  }
  close(connection);
  return kAMDSuccess;
}

void ServiceTable::closeDevice(const DeviceEntry* device) {
  std::vector<std::shared_ptr<ServiceConnection>> gone;
  {
    zephlin::MutexLock lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      if (it->second->device.get() == device) {
        gone.push_back(it->second);
        it = m_connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : gone) close(connection);
}

int ServiceTable::sendMessage(uint32_t id, plist_t message, int format) {
  auto connection = find(id);
  if (!connection) return kAMDNotFoundError;
  if (!message || (format != 100 && format != 200)) return kAMDInvalidArgumentError;
  zephlin::MutexLock lock(connection->io);
  if (connection->closed || connection->takenByFileService || !connection->channel) return kAMDNotConnectedError;
  return connection->channel->sendPlist(message, format);
}

int ServiceTable::receiveMessage(uint32_t id, plist_t* message, int* format) {
  if (!message) return kAMDInvalidArgumentError;
  *message = nullptr;
  auto connection = find(id);
  if (!connection) return kAMDNotFoundError;
  zephlin::MutexLock lock(connection->io);
  if (connection->closed || connection->takenByFileService || !connection->channel) return kAMDNotConnectedError;
  return connection->channel->receivePlist(message, format, m_timeout);
}

int ServiceTable::command(uint32_t id, const char* command, const char* name, plist_t userInfo) {
  if (!name) return kAMDInvalidArgumentError;
  plist_t request = plist_new_dict();
  plist_dict_set_item(request, "Command", plist_new_string(command));
  plist_dict_set_item(request, "Name", plist_new_string(name));
  if (userInfo && plist_get_node_type(userInfo) == PLIST_DICT)
    plist_dict_set_item(request, "UserInfo", plist_copy(userInfo));
  const int result = sendMessage(id, request, 100);
  plist_free(request);
  return result;
}

int ServiceTable::observe(uint32_t id, const char* name) { return command(id, "ObserveNotification", name, nullptr); }

// The proxy's commands are framed here, not sent with np_client: its only
// receive path is a thread of its own that parses with libplist (messages
// must pass plistgate) on a connection that cannot be read otherwise, and a
// listener needs the connection the observations were made on.
// (np_post_notification of 1.3.0 sends only "PostNotification"; "Shutdown"
// comes from np_client_free alone.)
int ServiceTable::post(uint32_t id, const char* name, plist_t userInfo) {
  return command(id, "PostNotification", name, userInfo);
}

int ServiceTable::listen(uint32_t id, am_notification_callback callback, void* context) {
  auto connection = find(id);
  if (!connection) return kAMDNotFoundError;
  if (connection->closed) return kAMDNotConnectedError;
  zephlin::MutexLock lock(connection->listen);
  connection->callback = callback;
  connection->context = context;
  if (!callback || connection->listener.joinable()) return kAMDSuccess;  // the running listener picks up the change
  try {
    connection->listener = std::thread(listenLoop, connection, m_timeout);
  } catch (...) {
    return kAMDNoResourcesError;
  }
  return kAMDSuccess;
}

void ServiceTable::listenLoop(std::shared_ptr<ServiceConnection> connection, std::chrono::milliseconds timeout) {
  while (!connection->closed) {
    if (!connection->channel) break;
    plist_t message = nullptr;
    int result;
    bool idle = false;
    {
      // A message already there, in SSL's hands or on the socket, is read
      // now; the receive sees data SSL has already decrypted.
      zephlin::MutexLock lock(connection->io);
      if (connection->closed || connection->takenByFileService) break;
      result = connection->channel->receivePlist(&message, nullptr, timeout, kMaxPlistMessage, kListenPeek, &idle);
    }
    if (idle) {
      // Nothing there: sleep on the socket, without `io` (posts and
      // observations go on), until the device sends or the connection is
      // closed (close() shuts it down, which wakes this wait).
      if (!connection->closed) connection->channel->waitReadable();
      continue;
    }
    if (result != kAMDSuccess) {
      Log("ZEPH", 2, "notification connection %u ended: %s", connection->id, describeResult(result));
      break;
    }
    const std::string command = stringOf(message, "Command");
    if (command == "RelayNotification") {
      const std::string name = stringOf(message, "Name");
      am_notification_callback callback;
      void* context;
      {
        zephlin::MutexLock lock(connection->listen);
        callback = connection->callback;
        context = connection->context;
      }
      if (callback && !name.empty() && !connection->closed) {
        plist_t value = plist_new_string(name.c_str());
        callback(value, context);
        plist_free(value);
      }
    } else if (command == "ProxyDeath") {
      plist_free(message);
      break;
    }
    plist_free(message);
  }
}

std::shared_ptr<ServiceConnection> ServiceTable::takeForFileService(uint32_t id, int* result) {
  auto connection = find(id);
  if (!connection) {
    *result = kAMDNotFoundError;
    return nullptr;
  }
  zephlin::MutexLock lock(connection->io);
  if (connection->closed || !connection->channel) {
    *result = kAMDNotConnectedError;
    return nullptr;
  }
  if (connection->takenByFileService) {
    *result = kAMDInvalidArgumentError;
    return nullptr;
  }
  connection->takenByFileService = true;
  *result = kAMDSuccess;
  return connection;
}

}  // namespace imd
}  // namespace mobilebridge
