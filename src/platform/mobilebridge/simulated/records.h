// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The simulated backend's records: its virtual devices with their lockdown
// domains and file trees, recovery/DFU devices, subscriptions, service and
// file-service connections, and the state that holds them all under one
// mutex. Internal to the simulated backend.

#include "event_loop.h"

#include "mobilebridge/recovery_devices.h"
#include "mobilebridge/simulated_backend.h"

#include <zephlin/annotated_mutex.h>

#include <plist/plist.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mobilebridge {
namespace simulated {

constexpr const char* kInstallationProxy = "com.apple.mobile.installation_proxy";
constexpr const char* kFileService = "com.apple.afc";
constexpr const char* kLockFile = "/com.apple.itunes.lock_sync";

struct FsNode {
  bool directory = false;
  std::string data;
  bool infoOverridden = false;
  std::vector<std::pair<std::string, std::string>> info;
  bool lockedByOther = false;
  AFCFileRef lockOwner = 0;
};

struct Device {
  std::string identifier;
  bool attached = false;
  bool connected = false;
  bool inSession = false;
  bool paired = true;
  bool recordRejected = false;  // the device no longer accepts the host's pair record
  enum { kNoDialog, kDialogPending, kDialogDenied } trustDialog = kNoDialog;
  std::set<std::string> stalled;  // operations that wait until released
  int interfaceType = 1;
  std::map<std::string, int> forced;
  std::map<std::string, int> serviceResults;
  // Lockdown domains and Browse replies as the device sends them: bytes,
  // read through the parsing gate on every answer (scripted_bytes.h).
  std::map<std::string, std::string> domains;
  std::vector<std::string> browseReplies;
  plist_t lastRequest = nullptr;  // owned: what the library sent
  std::map<std::string, FsNode> files;
  std::vector<std::string> posts;
  std::vector<std::string> observations;

  ~Device() {
    if (lastRequest) plist_free(lastRequest);
  }
};

struct Recovery {
  uint64_t ecid = 0;
  bool dfu = false;
  bool attached = false;
  std::map<std::string, int> forced;
};

struct Subscription {
  uint64_t token = 0;
  am_device_notification_callback callback = nullptr;
  void* context = nullptr;
  bool live = true;
};

struct Registration {
  uint64_t token = 0;
  am_restore_device_notification_callback dfuConnect = nullptr;
  am_restore_device_notification_callback recoveryConnect = nullptr;
  am_restore_device_notification_callback dfuDisconnect = nullptr;
  am_restore_device_notification_callback recoveryDisconnect = nullptr;
  void* context = nullptr;
  bool live = true;
};

struct Connection {
  Device* device = nullptr;
  std::string service;
  bool open = true;
  bool browsing = false;
  size_t cursor = 0;
  std::set<std::string> observed;
  uint64_t listenToken = 0;
  am_notification_callback listener = nullptr;
  void* listenerContext = nullptr;
};

struct AfcConnection {
  Device* device = nullptr;
  bool open = true;
  uint32_t service = 0;  // the service connection it owns, closed with it (0: none)
};

struct AfcInfo {
  Device* device = nullptr;
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t next = 0;
  std::string key;  // the pair handed out last
  std::string value;
};

struct AfcDir {
  Device* device = nullptr;
  std::vector<std::string> entries;
  size_t next = 0;
  std::string current;
};

struct OpenFile {
  Device* device = nullptr;
  std::string path;
  size_t position = 0;
};


inline std::string normalize(const char* path) {
  std::string out = "/";
  if (!path) return out;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && out.back() == '/') continue;
    out += *p;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

inline std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

inline std::vector<std::pair<std::string, std::string>> defaultInfo(const FsNode& node) {
  if (node.directory) return {{"st_size", "102"}, {"st_blocks", "0"}, {"st_nlink", "3"}, {"st_ifmt", "S_IFDIR"}};
  return {{"st_size", std::to_string(node.data.size())},
          {"st_blocks", std::to_string((node.data.size() + 511) / 512)},
          {"st_nlink", "1"},
          {"st_ifmt", "S_IFREG"}};
}

template <typename T>
void* key(T* p) {
  return static_cast<void*>(p);
}

}  // namespace simulated

using namespace simulated;

struct SimulatedBackend::State {
  // Guards every record below and what the records point to (the devices,
  // connections and files reached through these lists). The event loop and
  // the recovery table lock themselves; the loop's lock is taken with this
  // one held (a revoke), never the other way round.
  mutable zephlin::Mutex mutex;
  std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();  // set once
  std::thread thread;  // started and joined by the backend's constructor and destructor

  std::vector<std::unique_ptr<Device>> devices ZEPHLIN_GUARDED_BY(mutex);  // creation order; never erased
  std::vector<std::unique_ptr<Recovery>> recoveries ZEPHLIN_GUARDED_BY(mutex);  // the records behind the table's handles
  RecoveryDeviceTable recoveryTable;
  std::vector<std::unique_ptr<Subscription>> subscriptions ZEPHLIN_GUARDED_BY(mutex);
  std::vector<std::unique_ptr<Registration>> registrations ZEPHLIN_GUARDED_BY(mutex);
  std::map<uint32_t, Connection> connections ZEPHLIN_GUARDED_BY(mutex);
  uint32_t nextConnection ZEPHLIN_GUARDED_BY(mutex) = 1;
  std::vector<std::unique_ptr<AfcConnection>> afcConnections ZEPHLIN_GUARDED_BY(mutex);
  std::map<void*, std::unique_ptr<AfcInfo>> infos ZEPHLIN_GUARDED_BY(mutex);
  std::map<void*, std::unique_ptr<AfcDir>> dirs ZEPHLIN_GUARDED_BY(mutex);
  std::map<AFCFileRef, OpenFile> files ZEPHLIN_GUARDED_BY(mutex);
  AFCFileRef nextFile ZEPHLIN_GUARDED_BY(mutex) = 1;
  std::map<std::string, int> globalForced ZEPHLIN_GUARDED_BY(mutex);

  std::condition_variable stallReleased;
  int stalledNow ZEPHLIN_GUARDED_BY(mutex) = 0;

  std::vector<BridgeCall> calls ZEPHLIN_GUARDED_BY(mutex);
  size_t ordinal ZEPHLIN_GUARDED_BY(mutex) = 0;
  std::map<size_t, int> failures ZEPHLIN_GUARDED_BY(mutex);

  Device* device(am_device* handle) const ZEPHLIN_REQUIRES(mutex) {
    for (const auto& d : devices)
      if (static_cast<void*>(d.get()) == static_cast<void*>(handle)) return d.get();
    return nullptr;
  }
  Recovery* recovery(am_recovery_device* handle) const ZEPHLIN_REQUIRES(mutex) {
    for (const auto& r : recoveries)
      if (static_cast<void*>(r.get()) == static_cast<void*>(handle)) return r.get();
    return nullptr;
  }
  Connection* connection(uint32_t id) ZEPHLIN_REQUIRES(mutex) {
    const auto it = connections.find(id);
    return it == connections.end() || !it->second.open ? nullptr : &it->second;
  }
  AfcConnection* afc(AFCConnectionRef handle) const ZEPHLIN_REQUIRES(mutex) {
    for (const auto& a : afcConnections)
      if (static_cast<void*>(a.get()) == static_cast<void*>(handle)) return a->open ? a.get() : nullptr;
    return nullptr;
  }
  static std::string label(const Device* d) { return d ? d->identifier : std::string("?"); }

  // An open file reference as an operation on `connection` uses it: the
  // connection (null when closed or unknown), the file (files.end() when
  // unknown), whether the file was opened on that connection's device (an
  // AFC client answers any other use as an invalid argument), and the
  // device and path the call is recorded with.
  struct FileUse {
    AfcConnection* afc;
    std::map<AFCFileRef, OpenFile>::iterator file;
    bool valid;
    std::string deviceLabel;
    std::string path;
  };
  FileUse fileUse(AFCConnectionRef connection, AFCFileRef ref) ZEPHLIN_REQUIRES(mutex) {
    AfcConnection* a = afc(connection);
    const auto it = files.find(ref);
    const bool known = it != files.end();
    return {a, it, a && known && it->second.device == a->device, a ? label(a->device) : std::string("?"),
            known ? it->second.path : std::string()};
  }
  static std::string label(const Recovery* r) { return r ? "ecid:" + std::to_string(r->ecid) : std::string("?"); }
  static am_device* handle(Device* d) { return reinterpret_cast<am_device*>(d); }
  static am_recovery_device* handle(Recovery* r) { return reinterpret_cast<am_recovery_device*>(r); }

  static int forced(const std::map<std::string, int>& table, const std::string& op, int fallback) {
    const auto it = table.find(op);
    return it == table.end() ? fallback : it->second;
  }

  // A device that stops answering: the call waits, with the state unlocked,
  // until the test releases the operation.
  void waitWhileStalled(zephlin::MutexLock& lock, am_device* handle, const char* operation) ZEPHLIN_REQUIRES(mutex) {
    for (;;) {
      Device* d = device(handle);
      if (!d || !d->stalled.count(operation)) return;
      ++stalledNow;
      stallReleased.wait(lock.native());
      --stalledNow;
    }
  }

  // Posts a device message to every live subscription.
  void postMessage(Device* d, uint32_t message) ZEPHLIN_REQUIRES(mutex) {
    am_device* h = handle(d);
    for (const auto& sub : subscriptions) {
      if (!sub->live) continue;
      const auto callback = sub->callback;
      void* context = sub->context;
      loop->post(sub->token, [callback, context, h, message] {
        am_device_notification_callback_info info{h, message};
        callback(&info, context);
      });
    }
  }

  am_recovery_device* arrive(uint64_t ecid, int mode) {
    zephlin::MutexLock lock(mutex);
    RecoveryDeviceTable::Kind kind = RecoveryDeviceTable::Kind::Dfu;
    RecoveryDeviceTable::kindOfMode(mode, &kind);
    const bool dfu = kind == RecoveryDeviceTable::Kind::Dfu;
    // The same device in the same mode comes back under the same handle.
    Recovery* r = nullptr;
    for (const auto& known : recoveries)
      if (known->ecid == ecid && known->dfu == dfu) r = known.get();
    if (!r) {
      recoveries.push_back(std::make_unique<Recovery>());
      r = recoveries.back().get();
      r->ecid = ecid;
      r->dfu = dfu;
    }
    const RecoveryDeviceTable::Entry entry = recoveryTable.arrived(ecid, mode, handle(r));
    if (entry.device) {
      r->attached = true;
      postRecovery(r, true);
    }
    return handle(r);
  }

  void postRecovery(Recovery* r, bool connected) ZEPHLIN_REQUIRES(mutex) {
    am_recovery_device* h = handle(r);
    for (const auto& reg : registrations) {
      if (!reg->live) continue;
      const auto callback = r->dfu ? (connected ? reg->dfuConnect : reg->dfuDisconnect)
                                   : (connected ? reg->recoveryConnect : reg->recoveryDisconnect);
      if (!callback) continue;
      void* context = reg->context;
      loop->post(reg->token, [callback, context, h] { callback(h, context); });
    }
  }

  FsNode* node(Device* d, const std::string& path) {
    const auto it = d->files.find(path);
    return it == d->files.end() ? nullptr : &it->second;
  }

  void makeParents(Device* d, const std::string& path) {
    std::string parent = parentOf(path);
    std::vector<std::string> missing;
    while (!d->files.count(parent)) {
      missing.push_back(parent);
      parent = parentOf(parent);
    }
    for (const auto& p : missing) d->files[p].directory = true;
  }
};

}  // namespace mobilebridge
