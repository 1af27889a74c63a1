// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend: virtual devices with lockdown domains, pairing and
// session answers, services (notification proxy, installation proxy, file
// service), recovery/DFU devices, an event thread for callbacks and a log of
// every call.
#include "mobilebridge/simulated_backend.h"

#include "mobilebridge/bridge.h"
#include "mobilebridge/cftype.h"
#include "mobilebridge/recovery_devices.h"
#include "mobilebridge/result_codes.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace mobilebridge {

namespace {

// Answers the bridge's device calls from memory. Scripting calls edit the records kept in State; a
// backend call locks the state, resolves its handle, logs itself through Call and then mostly
// takes its result from an injected failure, a scripted answer or the record's own condition, the
// earlier one winning. Callbacks are queued on EventLoop and run there without the state's mutex,
// so they may call back in. Cancelling a callback therefore takes two steps: its token is revoked
// while the state is locked, and a running callback is waited for once the state is unlocked.
const char* const kInstallationProxy = "com.apple.mobile.installation_proxy";
const char* const kFileService = "com.apple.afc";
const char* const kLockFile = "/com.apple.itunes.lock_sync";

// The backend's one event thread. Each callback is posted with the token of
// the subscription it belongs to; cancelling a token drops its queued
// callbacks and waits for a running one. The thread holds its own reference,
// so a backend released from inside a callback never leaves it on freed
// memory.
class EventLoop {
 public:
  using Task = std::function<void()>;

  // Tokens count up from 1 and are not handed out twice, which leaves 0 free to mean "none" both
  // in m_running and in a connection's listenToken.
  uint64_t newToken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t token = ++m_lastToken;
    m_live.insert(token);
    return token;
  }

  // Silently discards the task if its token was revoked or the loop has stopped. Callers hold the
  // state's mutex while posting, so the lock order is state first, loop second; the loop keeps to
  // it by running tasks with its own mutex released.
  void post(uint64_t token, Task task) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop || !m_live.count(token)) return;
      m_tasks.push_back({token, std::move(task)});
    }
    // The event thread and the waiting callers share one condition variable. Waking a single
    // thread could pick a waiter whose condition is still false and leave the new task unnoticed.
    m_changed.notify_all();
  }

  // Drops the token's queued callbacks and lets no further one be queued.
  // Called with the backend's state locked, so that no callback of a
  // cancelled registration starts once the state says it is cancelled.
  void revoke(uint64_t token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live.erase(token);
    // Only queued entries are found here. A callback that is already running was popped by run()
    // before, and waitFor takes care of that one.
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [&](const Entry& e) { return e.token == token; }),
                  m_tasks.end());
  }

  // Waits until no callback of a revoked token runs on another thread.
  // Called without the backend's state locked: the callback may be using it.
  void waitFor(uint64_t token) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::this_thread::get_id() == m_threadId) return;  // called from a callback
    // m_running is cleared after each callback, so this waits for at most the one in progress, not
    // for the rest of the queue.
    m_changed.wait(lock, [&] { return m_running != token; });
  }

  // Callbacks that a running callback posts are waited for as well, because they enter the queue
  // before m_running returns to 0. After stop() it returns without waiting.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // On the event thread the running callback is the caller itself, so m_running could not return
    // to 0 and the wait would never end.
    if (std::this_thread::get_id() == m_threadId) return;
    m_changed.wait(lock, [&] { return m_stop || (m_tasks.empty() && m_running == 0); });
  }

  void setThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threadId = id;
  }

  bool onThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::this_thread::get_id() == m_threadId;
  }

  // Drops what is queued but lets a running callback finish; run() notices m_stop the next time it
  // waits.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_tasks.clear();
    }
    m_changed.notify_all();
  }

  // Body of the event thread. It holds the mutex except while a task runs, so a callback may post,
  // revoke tokens or use the backend without blocking on the loop.
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [&] { return m_stop || !m_tasks.empty(); });
      if (m_stop) return;
      Entry entry = std::move(m_tasks.front());
      m_tasks.pop_front();
      if (!m_live.count(entry.token)) continue;
      // Set under the same lock that took the entry off the queue. Anyone who looks at the loop
      // thus sees the callback as queued or as running, with no gap in which it seems finished.
      m_running = entry.token;
      lock.unlock();
      entry.task();
      // Destroys the captured values while the mutex is still released and before m_running is
      // cleared, so whoever returns from waitFor knows that the captures are gone too.
      entry.task = nullptr;
      lock.lock();
      m_running = 0;
      // Wakes waitFor and waitIdle, whose conditions both depend on m_running.
      m_changed.notify_all();
    }
  }

 private:
  struct Entry {
    uint64_t token;
    Task task;
  };
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Entry> m_tasks;
  // Tokens that have been issued and not revoked; post refuses any other.
  std::set<uint64_t> m_live;
  uint64_t m_lastToken = 0;
  // Token of the callback in progress, or 0 between callbacks.
  uint64_t m_running = 0;
  bool m_stop = false;
  std::thread::id m_threadId;
};

// One entry in a device's file tree. The tree is a flat map from full path to node, so directories
// hold no child lists and the hierarchy exists only in the keys.
struct FsNode {
  bool directory = false;
  std::string data;
  // Once set, info is reported instead of the attributes from defaultInfo, even if info is empty.
  // A flag is needed because an empty list is a valid script.
  bool infoOverridden = false;
  std::vector<std::pair<std::string, std::string>> info;
  bool lockedByOther = false;
  // Reference of the open file that holds the lock. 0 means unlocked, which works because file
  // references are counted from 1.
  AFCFileRef lockOwner = 0;
};

// Condition of one virtual device. By default a connection needs the device attached and a session
// needs a connection; detach clears all three flags, disconnect only the last two.
struct Device {
  std::string identifier;
  bool attached = false;
  bool connected = false;
  bool inSession = false;
  // A new device counts as paired until setPaired, showTrustDialog or a rejected pair record
  // changes that.
  bool paired = true;
  bool recordRejected = false;  // the device no longer accepts the host's pair record
  enum { kNoDialog, kDialogPending, kDialogDenied } trustDialog = kNoDialog;
  std::set<std::string> stalled;  // operations that wait until released
  int interfaceType = 1;
  // Scripted results by operation name, spelled as in the call log, for example "AMDeviceConnect".
  std::map<std::string, int> forced;
  // Results by service name, which startService consults only when the device is connected and in
  // a session.
  std::map<std::string, int> serviceResults;
  std::map<std::string, plist_t> domains;  // owned
  std::vector<plist_t> browseReplies;      // owned
  plist_t lastRequest = nullptr;           // owned
  // Keys have gone through normalize, so every lookup must do the same. The map's order also fixes
  // the order of directory listings.
  std::map<std::string, FsNode> files;
  std::vector<std::string> posts;
  std::vector<std::string> observations;

  // Frees the plists the device owns. A copied Device would free them a second time, so records
  // are held by unique_ptr and passed around as pointers.
  ~Device() {
    for (auto& d : domains) plist_free(d.second);
    for (plist_t reply : browseReplies) plist_free(reply);
    if (lastRequest) plist_free(lastRequest);
  }
};

// Stands for one ECID in one mode. The same ECID seen in recovery and in DFU mode has two records
// and two handles.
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
  // Cleared by unsubscribe while the record itself stays, so its address, which serves as the
  // caller's handle, is not reused for a later subscription.
  bool live = true;
};

// A callback left null means that this event is not reported. The context is also the key by which
// unregisterRestore finds the registration.
struct Registration {
  uint64_t token = 0;
  am_restore_device_notification_callback dfuConnect = nullptr;
  am_restore_device_notification_callback recoveryConnect = nullptr;
  am_restore_device_notification_callback dfuDisconnect = nullptr;
  am_restore_device_notification_callback recoveryDisconnect = nullptr;
  void* context = nullptr;
  bool live = true;
};

// A started service on a device. Closed connections stay in the map with open cleared, and
// State::connection then treats their number as unknown.
struct Connection {
  Device* device = nullptr;
  std::string service;
  bool open = true;
  bool browsing = false;
  // Index of the next browse reply. It belongs to the connection while the replies belong to the
  // device, so two connections each read the full list.
  size_t cursor = 0;
  std::set<std::string> observed;
  // Token of the current listener's callbacks, 0 while nobody listens.
  uint64_t listenToken = 0;
  am_notification_callback listener = nullptr;
  void* listenerContext = nullptr;
};

struct AfcConnection {
  Device* device = nullptr;
  bool open = true;
};

// Attributes as they were when the handle was opened; later changes to the file do not show up in
// it.
struct AfcInfo {
  Device* device = nullptr;
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t next = 0;
  std::string key;  // the pair handed out last
  std::string value;
};

// Names as they were when the directory was opened, so files added or removed during the reading
// do not disturb it.
struct AfcDir {
  Device* device = nullptr;
  std::vector<std::string> entries;
  size_t next = 0;
  // Backs the pointer given out by the last read. The next read overwrites it and closing the
  // handle destroys it.
  std::string current;
};

// Refers to its file by path, not by node, so afcRenamePath has to update the path here for an
// open file to follow the rename.
struct OpenFile {
  Device* device = nullptr;
  std::string path;
  size_t position = 0;
};


// Makes a path absolute, collapses repeated slashes and drops a trailing one, so each spelling
// gives one map key: "a//b/" becomes "/a/b". Null gives "/". Components such as ".." are kept as
// they are.
std::string normalize(const char* path) {
  std::string out = "/";
  if (!path) return out;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && out.back() == '/') continue;
    out += *p;
  }
  // The size check keeps the root, whose only character is the slash, from becoming empty.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Expects a normalized path: "/a/b" gives "/a", "/a" gives "/", and the root is its own parent.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Attributes for a node without scripted ones. Blocks of 512 bytes are rounded up: 0 bytes give 0
// blocks, 512 give 1 and 513 give 2. A directory reports fixed values whatever it contains.
std::vector<std::pair<std::string, std::string>> defaultInfo(const FsNode& node) {
  if (node.directory) return {{"st_size", "102"}, {"st_blocks", "0"}, {"st_nlink", "3"}, {"st_ifmt", "S_IFDIR"}};
  return {{"st_size", std::to_string(node.data.size())},
          {"st_blocks", std::to_string((node.data.size() + 511) / 512)},
          {"st_nlink", "1"},
          {"st_ifmt", "S_IFREG"}};
}

// Address under which a handle's record is filed in infos and dirs. Later lookups cast the
// caller's handle to the same void pointer.
template <typename T>
void* key(T* p) {
  return static_cast<void*>(p);
}

}  // namespace

// All that the backend knows. The mutex guards the records, scripts and log; the event loop has a
// lock of its own and is shared with its thread.
struct SimulatedBackend::State {
  mutable std::mutex mutex;
  std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
  std::thread thread;

  std::vector<std::unique_ptr<Device>> devices;  // creation order; never erased
  std::vector<std::unique_ptr<Recovery>> recoveries;  // the records behind the table's handles
  RecoveryDeviceTable recoveryTable;
  std::vector<std::unique_ptr<Subscription>> subscriptions;
  std::vector<std::unique_ptr<Registration>> registrations;
  // Connections by number. Entries are only marked closed, never erased, so pointers into the map
  // stay valid.
  std::map<uint32_t, Connection> connections;
  uint32_t nextConnection = 1;
  std::vector<std::unique_ptr<AfcConnection>> afcConnections;
  // Found by comparing addresses, so a handle that has been closed is refused without being
  // dereferenced.
  std::map<void*, std::unique_ptr<AfcInfo>> infos;
  std::map<void*, std::unique_ptr<AfcDir>> dirs;
  std::map<AFCFileRef, OpenFile> files;
  AFCFileRef nextFile = 1;
  // Scripted results for calls that concern no single device, such as loading and subscribing.
  std::map<std::string, int> globalForced;

  std::condition_variable stallReleased;
  // Number of calls blocked right now, which lets a test confirm that a call has really reached
  // the stall before it goes on.
  int stalledNow = 0;

  std::vector<BridgeCall> calls;
  // Calls logged since the start or the last clearCalls; the first one has ordinal 1.
  size_t ordinal = 0;
  // Failures still to be injected, by the ordinal of the call they hit.
  std::map<size_t, int> failures;

  // Checks a handle by comparing addresses, so null and foreign handles give nullptr and are never
  // dereferenced. Records are held by pointer, so a growing vector does not move them.
  Device* device(am_device* handle) const {
    for (const auto& d : devices)
      if (static_cast<void*>(d.get()) == static_cast<void*>(handle)) return d.get();
    return nullptr;
  }
  Recovery* recovery(am_recovery_device* handle) const {
    for (const auto& r : recoveries)
      if (static_cast<void*>(r.get()) == static_cast<void*>(handle)) return r.get();
    return nullptr;
  }
  // Gives nullptr for an unknown number and for a closed connection, so callers need only one
  // check.
  Connection* connection(uint32_t id) {
    const auto it = connections.find(id);
    return it == connections.end() || !it->second.open ? nullptr : &it->second;
  }
  // A closed connection is refused like an unknown one. Its record is kept, so no later connection
  // can turn up at the same address and revive an old handle.
  AfcConnection* afc(AFCConnectionRef handle) const {
    for (const auto& a : afcConnections)
      if (static_cast<void*>(a.get()) == static_cast<void*>(handle)) return a->open ? a.get() : nullptr;
    return nullptr;
  }
  // Text for the call log, which is filled in before the handle has been checked; an unknown
  // device appears as "?".
  static std::string label(const Device* d) { return d ? d->identifier : std::string("?"); }
  static std::string label(const Recovery* r) { return r ? "ecid:" + std::to_string(r->ecid) : std::string("?"); }
  static am_device* handle(Device* d) { return reinterpret_cast<am_device*>(d); }
  static am_recovery_device* handle(Recovery* r) { return reinterpret_cast<am_recovery_device*>(r); }

  // A table entry replaces the fallback whatever its value, so a scripted 0 makes an operation
  // succeed even where the device's condition would make it fail.
  static int forced(const std::map<std::string, int>& table, const std::string& op, int fallback) {
    const auto it = table.find(op);
    return it == table.end() ? fallback : it->second;
  }

  // A device that stops answering: the call waits, with the state unlocked,
  // until the test releases the operation.
  void waitWhileStalled(std::unique_lock<std::mutex>& lock, am_device* handle, const char* operation) {
    for (;;) {
      // Looked up again on every round, because the mutex was released during the wait and the
      // script may have changed.
      Device* d = device(handle);
      if (!d || !d->stalled.count(operation)) return;
      ++stalledNow;
      // Any release wakes all stalled calls. One whose operation is still stalled loops round and
      // counts itself again without giving up the mutex, so stalledCalls() does not see the count
      // dip.
      stallReleased.wait(lock);
      --stalledNow;
    }
  }

  // Posts a device message to every live subscription.
  void postMessage(Device* d, uint32_t message) {
    am_device* h = handle(d);
    for (const auto& sub : subscriptions) {
      if (!sub->live) continue;
      // Copied out of the subscription, because the task runs later without the state's mutex and
      // must not read the record then.
      const auto callback = sub->callback;
      void* context = sub->context;
      loop->post(sub->token, [callback, context, h, message] {
        // The info structure lives on the event thread's stack, so the pointer passed to the
        // callback is good only until the callback returns.
        am_device_notification_callback_info info{h, message};
        callback(&info, context);
      });
    }
  }

  // Common path for recovery and DFU arrivals. It finds or creates the record, lets the table
  // decide whether this is an arrival, and posts the event.
  am_recovery_device* arrive(uint64_t ecid, int mode) {
    std::lock_guard<std::mutex> lock(mutex);
    // Dfu is the starting value and stands unless kindOfMode writes another kind.
    RecoveryDeviceTable::Kind kind = RecoveryDeviceTable::Kind::Dfu;
    RecoveryDeviceTable::kindOfMode(mode, &kind);
    const bool dfu = kind == RecoveryDeviceTable::Kind::Dfu;
    // The same device in the same mode comes back under the same handle.
    Recovery* r = nullptr;
    // ECID and mode must both match. A device known in recovery mode that now arrives in DFU mode
    // therefore gets a new record.
    for (const auto& known : recoveries)
      if (known->ecid == ecid && known->dfu == dfu) r = known.get();
    if (!r) {
      recoveries.push_back(std::make_unique<Recovery>());
      r = recoveries.back().get();
      r->ecid = ecid;
      r->dfu = dfu;
    }
    const RecoveryDeviceTable::Entry entry = recoveryTable.arrived(ecid, mode, handle(r));
    // If the table returns no device, nothing is marked or posted, but the caller still receives
    // the handle.
    if (entry.device) {
      r->attached = true;
      postRecovery(r, true);
    }
    return handle(r);
  }

  void postRecovery(Recovery* r, bool connected) {
    am_recovery_device* h = handle(r);
    for (const auto& reg : registrations) {
      if (!reg->live) continue;
      // One of four callbacks is chosen by mode and direction: a DFU device that leaves goes to
      // dfuDisconnect.
      const auto callback = r->dfu ? (connected ? reg->dfuConnect : reg->dfuDisconnect)
                                   : (connected ? reg->recoveryConnect : reg->recoveryDisconnect);
      // A registration may leave out events that it does not care about.
      if (!callback) continue;
      void* context = reg->context;
      loop->post(reg->token, [callback, context, h] { callback(h, context); });
    }
  }

  // The pointer stays valid while other paths are added, as std::map does not move its nodes, and
  // ends when the entry is erased or renamed.
  FsNode* node(Device* d, const std::string& path) {
    const auto it = d->files.find(path);
    return it == d->files.end() ? nullptr : &it->second;
  }

  // Creates the directories above a path, not the path itself. For "/a/b/c" on an empty device it
  // collects "/a/b" and "/a" and stops at "/". The root has to exist, because parentOf("/") is "/"
  // again and the climb would not end.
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

// One logged call. Constructed and finished with the state's mutex held.
class SimulatedBackend::Call {
 public:
  // Logs the call at once with result 0, so that it is recorded on every way out, and then checks
  // whether a failure is due for its ordinal.
  Call(State& state, const char* operation, std::string device, std::string detail) : m_state(state) {
    m_state.calls.push_back({operation, std::move(device), std::move(detail), 0});
    m_index = m_state.calls.size() - 1;
    // The ordinal is raised before the lookup, so counting starts at 1: failCall(3, r) hits the
    // third call.
    const auto it = m_state.failures.find(++m_state.ordinal);
    if (it != m_state.failures.end()) {
      m_injected = true;
      m_code = it->second;
      m_state.calls[m_index].result = m_code;
      // Each injected failure strikes once; repeating the call then gets its normal answer.
      m_state.failures.erase(it);
    }
  }
  bool injected() const { return m_injected; }
  int code() const { return m_code; }
  // Stores the result in the log and passes it on, so that a method can log and return in one
  // statement.
  int done(int result) {
    m_state.calls[m_index].result = result;
    return result;
  }
  // For calls that return an object or a number instead of a result code: the log shows 0 for a
  // non-null, nonzero value and -1 otherwise.
  template <typename T>
  T value(T v) {
    m_state.calls[m_index].result = v ? 0 : -1;
    return v;
  }
  void setResult(int result) { m_state.calls[m_index].result = result; }

 private:
  State& m_state;
  // An index and not a reference, because the log is a vector and moves its entries when it grows.
  // It holds as long as the mutex is held, since clearCalls needs the mutex too.
  size_t m_index = 0;
  bool m_injected = false;
  int m_code = 0;
};

SimulatedBackend::SimulatedBackend() : m_state(new State) {
  auto loop = m_state->loop;
  m_state->thread = std::thread([loop] { loop->run(); });
  // onThread and both waiting calls compare with this id. No callback can be queued before the
  // constructor is done, so none runs without it.
  loop->setThread(m_state->thread.get_id());
}

SimulatedBackend::~SimulatedBackend() {
  // Must precede the join, which otherwise would wait for a loop that has no reason to return. It
  // also drops callbacks that have not started.
  m_state->loop->stop();
  if (m_state->loop->onThread())
    m_state->thread.detach();  // released from inside a callback: the thread ends on its own
  else
    m_state->thread.join();
}

// ---------------- scripting ----------------

am_device* SimulatedBackend::addDevice(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  auto d = std::make_unique<Device>();
  d->identifier = identifier;
  // makeParents relies on the root being there, as do the parent checks when a client creates
  // directories and files.
  d->files["/"].directory = true;
  // Indexing alone creates the node, and a default FsNode is an empty regular file, so a client
  // can open and lock this path from the start.
  d->files[kLockFile];
  Device* raw = d.get();
  m_state->devices.push_back(std::move(d));
  return State::handle(raw);
}

void SimulatedBackend::attach(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  d->attached = true;
  // Message 1 is also what subscribe sends to a new subscriber for each device already attached.
  m_state->postMessage(d, 1);
}

// Clears the connection and the session along with the attachment. Open service and file
// connections remain, but most of their calls then answer kNotConnected.
void SimulatedBackend::detach(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  d->attached = false;
  d->connected = false;
  d->inSession = false;
  m_state->postMessage(d, 2);
}

// Sends any message without touching the device's condition, for instance a repeated or
// out-of-turn one.
void SimulatedBackend::announce(am_device* device, uint32_t message) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) m_state->postMessage(d, message);
}

// Recovery and DFU devices arrive and leave as libirecovery 1.0.0 reports
// them: an arrival with the USB mode, a removal with mode 0, which the shared
// table resolves by ECID to the device that arrived.
am_recovery_device* SimulatedBackend::addRecoveryDevice(uint64_t ecid) {
  return m_state->arrive(ecid, kUsbModeRecoveryFirst);
}

am_recovery_device* SimulatedBackend::addDfuDevice(uint64_t ecid) { return m_state->arrive(ecid, kUsbModeDfu); }

void SimulatedBackend::removeRecoveryDevice(am_recovery_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  if (!r) return;
  // Mode 0 says nothing about which kind of device left, so the table resolves the ECID, and the
  // record it names is the one marked and reported.
  const RecoveryDeviceTable::Entry entry = m_state->recoveryTable.removed(r->ecid, 0);
  if (Recovery* gone = m_state->recovery(entry.device)) {
    gone->attached = false;
    m_state->postRecovery(gone, false);
  }
}

// Posts the event alone; neither the record's attached flag nor the table changes.
void SimulatedBackend::announceRecovery(am_recovery_device* device, bool connected) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Recovery* r = m_state->recovery(device)) m_state->postRecovery(r, connected);
}

void SimulatedBackend::setResult(am_device* device, const std::string& operation, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->forced[operation] = result;
}

void SimulatedBackend::setResult(am_recovery_device* device, const std::string& operation, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Recovery* r = m_state->recovery(device)) r->forced[operation] = result;
}

void SimulatedBackend::setResult(const std::string& operation, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Kept apart from the per-device scripts: only load, subscribe and registerRestore look here.
  m_state->globalForced[operation] = result;
}

void SimulatedBackend::clearResult(am_device* device, const std::string& operation) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->forced.erase(operation);
}

void SimulatedBackend::setPaired(am_device* device, bool paired) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->paired = paired;
}

// Leaves paired set, because the host still holds its record. The refusal appears when
// validatePairing or startSession is called, and these then clear paired.
void SimulatedBackend::rejectPairRecord(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->recordRejected = true;
}

void SimulatedBackend::showTrustDialog(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) {
    d->paired = false;
    d->trustDialog = Device::kDialogPending;
  }
}

// As usbmuxd does once the user answered "Trust": it pairs and reports the
// paired message.
void SimulatedBackend::answerTrustDialog(am_device* device, bool trust) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  // Only a pending dialog can be answered, so a late or repeated answer does not pair the device
  // again or post another message.
  if (!d || d->trustDialog != Device::kDialogPending) return;
  if (!trust) {
    // The denial is remembered, and pair() reports it until showTrustDialog opens a new dialog and
    // that one is accepted.
    d->trustDialog = Device::kDialogDenied;
    return;
  }
  d->trustDialog = Device::kNoDialog;
  d->paired = true;
  d->recordRejected = false;
  m_state->postMessage(d, ADNCI_MSG_PAIRED);
}

// Makes one operation of a device block until the same call is made with stalled false. Only
// operations that go through waitWhileStalled are affected, here connect and copyValue.
void SimulatedBackend::stallCalls(am_device* device, const std::string& operation, bool stalled) {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Device* d = m_state->device(device);
    if (!d) return;
    if (stalled)
      d->stalled.insert(operation);
    else
      d->stalled.erase(operation);
  }
  m_state->stallReleased.notify_all();
}

int SimulatedBackend::stalledCalls() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->stalledNow;
}

void SimulatedBackend::setServiceResult(am_device* device, const std::string& service, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->serviceResults[service] = result;
}

void SimulatedBackend::setInterfaceType(am_device* device, int type) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->interfaceType = type;
}

void SimulatedBackend::setDomain(am_device* device, const std::string& domain, plist_t value) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  const auto it = d->domains.find(domain);
  if (it != d->domains.end()) {
    // The domain's plist is owned by the map, and erasing the entry would only forget the pointer.
    plist_free(it->second);
    d->domains.erase(it);
  }
  if (value) d->domains[domain] = plist_copy(value);
}

// False means that the XML gave no value. Whether the device exists is not reported.
bool SimulatedBackend::setDomainXml(am_device* device, const std::string& domain, const std::string& xml) {
  plist_t value = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &value);
  if (!value) return false;
  setDomain(device, domain, value);
  plist_free(value);
  return true;
}

// Hands out a copy that the caller must free; nullptr stands for an unknown device as well as for
// a missing domain.
plist_t SimulatedBackend::copyDomain(am_device* device, const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return nullptr;
  const auto it = d->domains.find(domain);
  return it == d->domains.end() ? nullptr : plist_copy(it->second);
}

void SimulatedBackend::addBrowseReply(am_device* device, plist_t reply) {
  if (!reply) return;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->browseReplies.push_back(plist_copy(reply));
}

bool SimulatedBackend::addBrowseReplyXml(am_device* device, const std::string& xml) {
  plist_t value = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &value);
  if (!value) return false;
  addBrowseReply(device, value);
  plist_free(value);
  return true;
}

// Copy of the last message sent to the installation proxy, to be freed by the caller, or nullptr
// if there has been none.
plist_t SimulatedBackend::copyLastRequest(am_device* device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d && d->lastRequest ? plist_copy(d->lastRequest) : nullptr;
}

// Skips connecting, session and service start, and logs no call, so a test can look at file
// operations alone.
AFCConnectionRef SimulatedBackend::openFileService(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return nullptr;
  auto a = std::make_unique<AfcConnection>();
  a->device = d;
  AfcConnection* raw = a.get();
  m_state->afcConnections.push_back(std::move(a));
  return reinterpret_cast<AFCConnectionRef>(raw);
}

void SimulatedBackend::addDirectory(am_device* device, const std::string& path) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  const std::string p = normalize(path.c_str());
  m_state->makeParents(d, p);
  d->files[p].directory = true;
}

void SimulatedBackend::addFile(am_device* device, const std::string& path, const std::string& contents) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  const std::string p = normalize(path.c_str());
  m_state->makeParents(d, p);
  FsNode& n = d->files[p];
  n.directory = false;
  n.data = contents;
}

void SimulatedBackend::setFileInfo(am_device* device, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& info) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  // Without an existing node there is nothing to attach the attributes to, so the call does
  // nothing.
  if (FsNode* n = m_state->node(d, normalize(path.c_str()))) {
    n->infoOverridden = true;
    n->info = info;
  }
}

// Plays a second client that holds the lock, which makes afcFileRefLock answer kBusy.
void SimulatedBackend::setLockedByOtherClient(am_device* device, const std::string& path, bool locked) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  if (FsNode* n = m_state->node(d, normalize(path.c_str()))) n->lockedByOther = locked;
}

bool SimulatedBackend::exists(am_device* device, const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d && d->files.count(normalize(path.c_str()));
}

bool SimulatedBackend::isDirectory(am_device* device, const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return false;
  const auto it = d->files.find(normalize(path.c_str()));
  return it != d->files.end() && it->second.directory;
}

std::string SimulatedBackend::fileContents(am_device* device, const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return std::string();
  const auto it = d->files.find(normalize(path.c_str()));
  return it == d->files.end() ? std::string() : it->second.data;
}

// True only for a lock taken through afcFileRefLock; one set by setLockedByOtherClient does not
// count.
bool SimulatedBackend::isLockedByUs(am_device* device, const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return false;
  const auto it = d->files.find(normalize(path.c_str()));
  return it != d->files.end() && it->second.lockOwner != 0;
}

bool SimulatedBackend::isOpen(am_device* device, const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  const std::string p = normalize(path.c_str());
  for (const auto& f : m_state->files)
    if (f.second.device == d && f.second.path == p) return true;
  return false;
}

std::vector<std::string> SimulatedBackend::posts(am_device* device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d ? d->posts : std::vector<std::string>();
}

std::vector<std::string> SimulatedBackend::observations(am_device* device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d ? d->observations : std::vector<std::string>();
}

bool SimulatedBackend::hasListener(am_device* device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  for (const auto& c : m_state->connections)
    if (c.second.device == d && c.second.open && c.second.listenToken) return true;
  return false;
}

void SimulatedBackend::deliverNotification(am_device* device, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  for (const auto& c : m_state->connections) {
    const Connection& k = c.second;
    // All four conditions must hold, so a connection that listens but has not observed this name
    // stays silent.
    if (k.device != d || !k.open || !k.listenToken || !k.observed.count(name)) continue;
    const auto callback = k.listener;
    void* context = k.listenerContext;
    // Tied to the listener's token: replacing the listener or invalidating the connection drops
    // the notification if it has not started.
    m_state->loop->post(k.listenToken, [callback, context, name] {
      plist_t value = plist_new_string(name.c_str());
      callback(value, context);
      // The name's plist is created and freed around the callback, so the listener must copy it to
      // keep it.
      plist_free(value);
    });
  }
}

int SimulatedBackend::openConnections(am_device* device, const std::string& service) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  int n = 0;
  for (const auto& c : m_state->connections)
    if (c.second.device == d && c.second.open && c.second.service == service) ++n;
  return n;
}

// The state stays unlocked here, as a callback being waited for may need its mutex.
void SimulatedBackend::waitIdle() { m_state->loop->waitIdle(); }

int SimulatedBackend::subscriptionCount() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Records of ended subscriptions remain in the vector, so only those still live are counted.
  return static_cast<int>(std::count_if(m_state->subscriptions.begin(), m_state->subscriptions.end(),
                                        [](const std::unique_ptr<Subscription>& s) { return s->live; }));
}

int SimulatedBackend::restoreRegistrationCount() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return static_cast<int>(std::count_if(m_state->registrations.begin(), m_state->registrations.end(),
                                        [](const std::unique_ptr<Registration>& r) { return r->live; }));
}

std::vector<BridgeCall> SimulatedBackend::calls() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->calls;
}

// Operation names in the order of the calls. An empty device name selects all calls, including
// those that are logged without a device.
std::vector<std::string> SimulatedBackend::operations(const std::string& device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  std::vector<std::string> out;
  for (const auto& c : m_state->calls)
    if (device.empty() || c.device == device) out.push_back(c.operation);
  return out;
}

size_t SimulatedBackend::count(const std::string& operation, const std::string& device) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  size_t n = 0;
  for (const auto& c : m_state->calls)
    if (c.operation == operation && (device.empty() || c.device == device)) ++n;
  return n;
}

// Restarts the numbering along with the log. Failures not yet injected are kept and count from the
// new start.
void SimulatedBackend::clearCalls() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->calls.clear();
  m_state->ordinal = 0;
}

// The ordinal covers all logged calls together, whatever their operation or device. A second
// failure for the same ordinal replaces the first.
void SimulatedBackend::failCall(size_t ordinal, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->failures[ordinal] = result;
}

// ---------------- Backend: setup and notifications ----------------

const char* SimulatedBackend::name() const { return "simulated"; }

int SimulatedBackend::load() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Call call(*m_state, "Load", std::string(), std::string());
  if (call.injected()) return call.code();
  // Unlike most calls, loading answers 1 when nothing is scripted.
  return call.done(State::forced(m_state->globalForced, "Load", 1));
}

int SimulatedBackend::subscribe(am_device_notification_callback callback, void* context,
                                am_device_notification** subscription) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Call call(*m_state, "AMDeviceNotificationSubscribe", std::string(), std::string());
  if (call.injected()) return call.code();
  const int forced = State::forced(m_state->globalForced, "AMDeviceNotificationSubscribe", 0);
  // Only a nonzero script ends the call here; a scripted 0 goes on to the normal subscription.
  if (forced) return call.done(forced);
  if (!callback || !subscription) return call.done(kInvalidArgument);
  auto sub = std::make_unique<Subscription>();
  sub->token = m_state->loop->newToken();
  sub->callback = callback;
  sub->context = context;
  Subscription* raw = sub.get();
  m_state->subscriptions.push_back(std::move(sub));
  *subscription = reinterpret_cast<am_device_notification*>(raw);
  // As on the real platform, devices already attached are announced.
  for (const auto& d : m_state->devices) {
    if (!d->attached) continue;
    const auto h = State::handle(d.get());
    // Sent to the new subscriber only. The state stays locked from registering to here, so a
    // device attached meanwhile by another thread is neither missed nor announced twice.
    m_state->loop->post(raw->token, [callback, context, h] {
      am_device_notification_callback_info info{h, 1};
      callback(&info, context);
    });
  }
  return call.done(0);
}

int SimulatedBackend::unsubscribe(am_device_notification* subscription) {
  uint64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Call call(*m_state, "AMDeviceNotificationUnsubscribe", std::string(), std::string());
    // An injected failure comes before any change, so the subscription stays live and keeps
    // receiving callbacks.
    if (call.injected()) return call.code();
    for (const auto& s : m_state->subscriptions)
      if (reinterpret_cast<am_device_notification*>(s.get()) == subscription && s->live) {
        // The live check in the condition above makes a second unsubscribe of the same handle fail
        // instead of succeeding twice.
        s->live = false;
        token = s->token;
      }
    if (!token) return call.done(kInvalidArgument);
    m_state->loop->revoke(token);
    // The log entry is completed inside the block, because a Call may be used only while the mutex
    // is held.
    call.done(0);
  }
  // Waits with the state unlocked, since the running callback may itself be waiting for the mutex.
  // After this the caller can release its context, unless it is called from a callback, where
  // there is no waiting.
  m_state->loop->waitFor(token);
  return 0;
}

int SimulatedBackend::registerRestore(am_restore_device_notification_callback dfuConnect,
                                      am_restore_device_notification_callback recoveryConnect,
                                      am_restore_device_notification_callback dfuDisconnect,
                                      am_restore_device_notification_callback recoveryDisconnect, void* context) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Call call(*m_state, "AMRestoreRegisterForDeviceNotifications", std::string(), std::string());
  if (call.injected()) return call.code();
  const int forced = State::forced(m_state->globalForced, "AMRestoreRegisterForDeviceNotifications", 0);
  if (forced) return call.done(forced);
  auto reg = std::make_unique<Registration>();
  reg->token = m_state->loop->newToken();
  reg->dfuConnect = dfuConnect;
  reg->recoveryConnect = recoveryConnect;
  reg->dfuDisconnect = dfuDisconnect;
  reg->recoveryDisconnect = recoveryDisconnect;
  reg->context = context;
  Registration* raw = reg.get();
  m_state->registrations.push_back(std::move(reg));
  for (const auto& r : m_state->recoveries) {
    if (!r->attached) continue;
    // Devices already present are announced to the new registration only, and only through the
    // callback for their mode.
    const auto callback = r->dfu ? dfuConnect : recoveryConnect;
    if (!callback) continue;
    const auto h = State::handle(r.get());
    m_state->loop->post(raw->token, [callback, context, h] { callback(h, context); });
  }
  return call.done(0);
}

// Ends all live registrations with this context, so two made with the same context go together.
// None found is an invalid argument.
int SimulatedBackend::unregisterRestore(void* context) {
  std::vector<uint64_t> tokens;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Call call(*m_state, "AMRestoreUnregisterForDeviceNotifications", std::string(), std::string());
    if (call.injected()) return call.code();
    for (const auto& r : m_state->registrations)
      if (r->live && r->context == context) {
        r->live = false;
        tokens.push_back(r->token);
        m_state->loop->revoke(r->token);
      }
    if (tokens.empty()) return call.done(kInvalidArgument);
    call.done(0);
  }
  // All tokens were revoked first under one lock, so no further callback can start while the
  // running one is waited for.
  for (uint64_t token : tokens) m_state->loop->waitFor(token);
  return 0;
}

int SimulatedBackend::observeNotification(uint32_t connection, plist_t name) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDObserveNotification", k ? State::label(k->device) : "?", plistStringText(name));
  if (call.injected()) return call.code();
  if (!k || !name || plist_get_node_type(name) != PLIST_STRING) return call.done(kInvalidArgument);
  // A detached device answers kNotConnected unless a script says otherwise.
  const int r = State::forced(k->device->forced, "AMDObserveNotification", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  k->observed.insert(plistStringText(name));
  // Names repeat in this list, as it records the calls on the device, whereas the connection's set
  // above holds each name once.
  k->device->observations.push_back(plistStringText(name));
  return call.done(0);
}

// A connection has one listener at a time; a new one replaces the old, whose queued callbacks are
// dropped.
int SimulatedBackend::listenForNotifications(uint32_t connection, am_notification_callback callback, void* context) {
  uint64_t previous = 0;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Connection* k = m_state->connection(connection);
    Call call(*m_state, "AMDListenForNotifications", k ? State::label(k->device) : "?", std::string());
    if (call.injected()) return call.code();
    if (!k || !callback) return call.done(kInvalidArgument);
    result = State::forced(k->device->forced, "AMDListenForNotifications", k->device->attached ? 0 : kNotConnected);
    if (result == 0) {
      previous = k->listenToken;
      // Revoked before the new token is issued, so a notification still queued for the old
      // listener does not reach it after the change.
      if (previous) m_state->loop->revoke(previous);
      k->listenToken = m_state->loop->newToken();
      k->listener = callback;
      k->listenerContext = context;
    }
    call.done(result);
  }
  // Ensures that the old listener is no longer running when the call returns. It comes after the
  // unlocking because that listener may use the backend.
  if (previous) m_state->loop->waitFor(previous);
  return result;
}

int SimulatedBackend::postNotification(uint32_t connection, plist_t name, plist_t) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDPostNotification", k ? State::label(k->device) : "?", plistStringText(name));
  if (call.injected()) return call.code();
  if (!k || !name || plist_get_node_type(name) != PLIST_STRING) return call.done(kInvalidArgument);
  const int r = State::forced(k->device->forced, "AMDPostNotification", k->device->attached ? 0 : kNotConnected);
  // Only recorded for posts() to read; a posted name is not passed on to listeners.
  if (r == 0) k->device->posts.push_back(plistStringText(name));
  return call.done(r);
}

// ---------------- Backend: connection ----------------

int SimulatedBackend::connect(am_device* device) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // The wait comes before the lookup and the log entry. A stalled call thus shows in
  // stalledCalls() but not yet in the log, and no log index is held while the mutex is released,
  // when clearCalls could empty the log.
  m_state->waitWhileStalled(lock, device, "AMDeviceConnect");
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceConnect", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const int r = State::forced(d->forced, "AMDeviceConnect", d->attached ? 0 : kNotConnected);
  if (r == 0) d->connected = true;
  return call.done(r);
}

int SimulatedBackend::isPaired(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceIsPaired", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(0);
  // The answer is 1 or 0, not a result code, and a script must use the same values.
  return call.done(State::forced(d->forced, "AMDeviceIsPaired", d->paired ? 1 : 0));
}

int SimulatedBackend::pair(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDevicePair", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // A missing connection is reported before the state of the dialog, since without it the device
  // would not be asked at all.
  int fallback = d->connected ? 0 : kNotConnected;
  if (fallback == 0 && d->trustDialog == Device::kDialogPending) fallback = kAMDPairingDialogResponsePendingError;
  if (fallback == 0 && d->trustDialog == Device::kDialogDenied) fallback = kAMDUserDeniedPairingError;
  const int r = State::forced(d->forced, "AMDevicePair", fallback);
  if (r == 0) {
    d->paired = true;  // a fresh record, which the device accepts
    d->recordRejected = false;
  }
  return call.done(r);
}

// A device that rejects the host's record answers kAMDInvalidPairRecordError;
// from then on the record counts as gone (AMDeviceIsPaired gives 0) until a
// pairing replaces it, as idevicepair would.
int SimulatedBackend::validatePairing(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceValidatePairing", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const bool accepted = d->paired && !d->recordRejected;
  // The order decides which error is seen: without a connection the record is not judged, so an
  // unpaired and disconnected device gives kNotConnected.
  const int fallback = !d->connected ? kNotConnected : accepted ? 0 : kAMDInvalidPairRecordError;
  const int r = State::forced(d->forced, "AMDeviceValidatePairing", fallback);
  // Requires recordRejected as well, so an error that is merely scripted leaves the pairing
  // untouched.
  if (r == kAMDInvalidPairRecordError && d->recordRejected) d->paired = false;
  return call.done(r);
}

int SimulatedBackend::startSession(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceStartSession", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const int fallback = !d->connected ? kNotConnected : d->recordRejected ? kAMDInvalidPairRecordError : 0;
  const int r = State::forced(d->forced, "AMDeviceStartSession", fallback);
  // As in validatePairing, a record that the device has refused stops counting as paired, and only
  // a real refusal does this.
  if (r == kAMDInvalidPairRecordError && d->recordRejected) d->paired = false;
  if (r == 0) d->inSession = true;
  return call.done(r);
}

int SimulatedBackend::stopSession(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceStopSession", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // Stopping twice gives kNoSession the second time, as the first success cleared the flag.
  const int r = State::forced(d->forced, "AMDeviceStopSession", d->inSession ? 0 : kNoSession);
  if (r == 0) d->inSession = false;
  return call.done(r);
}

int SimulatedBackend::disconnect(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceDisconnect", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // Disconnecting a device that is not connected also succeeds. The session ends with the
  // connection.
  const int r = State::forced(d->forced, "AMDeviceDisconnect", 0);
  if (r == 0) {
    d->connected = false;
    d->inSession = false;
  }
  return call.done(r);
}

// Logged as the call it answers; a scripted failure of that operation still
// makes it fail.
int SimulatedBackend::answeredFromHolds(const char* operation, am_device* device, int result) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, operation, State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const int forced = State::forced(d->forced, operation, 0);
  // A scripted 0 is the same as no script here, so the given result stands; only a nonzero script
  // replaces it.
  return call.done(forced ? forced : result);
}

int SimulatedBackend::interfaceType(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceGetInterfaceType", State::label(d), std::string());
  if (call.injected()) return call.code();
  // The type itself is returned and logged, with 0 for an unknown device. Its value comes from
  // setInterfaceType, not from the scripted results.
  return call.done(d ? d->interfaceType : 0);
}

plist_t SimulatedBackend::copyDeviceIdentifier(am_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceCopyDeviceIdentifier", State::label(d), std::string());
  // Returns without going through value(), so the log keeps the injected code.
  if (call.injected()) return nullptr;
  return call.value(d ? plist_new_string(d->identifier.c_str()) : nullptr);
}

// ---------------- Backend: values ----------------

plist_t SimulatedBackend::copyValue(am_device* device, plist_t domain, plist_t key) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  // As in connect, the lookup and the log entry must wait until the stall is over, because the
  // state is unlocked meanwhile.
  m_state->waitWhileStalled(lock, device, "AMDeviceCopyValue");
  Device* d = m_state->device(device);
  std::string detail = plistStringText(domain);
  if (key) detail += ":" + plistStringText(key);
  Call call(*m_state, "AMDeviceCopyValue", State::label(d), detail);
  if (call.injected() || !d) return call.value<plist_t>(nullptr);
  const int r = State::forced(d->forced, "AMDeviceCopyValue", d->attached && d->connected ? 0 : kNotConnected);
  // A code cannot be returned from here, so every failure looks alike to the caller, a null value
  // logged as -1.
  if (r) return call.value<plist_t>(nullptr);
  if ((domain && plist_get_node_type(domain) != PLIST_STRING) || (key && plist_get_node_type(key) != PLIST_STRING))
    return call.value<plist_t>(nullptr);
  const auto it = d->domains.find(plistStringText(domain));
  if (it == d->domains.end()) return call.value<plist_t>(nullptr);
  // Without a key the whole domain is copied, whatever its type; with a key the domain must be a
  // dictionary.
  if (!key) return call.value(plist_copy(it->second));
  if (plist_get_node_type(it->second) != PLIST_DICT) return call.value<plist_t>(nullptr);
  plist_t item = plist_dict_get_item(it->second, plistStringText(key).c_str());
  // plist_dict_get_item returns a node that still belongs to the dictionary, so the caller is
  // given a copy to free.
  return call.value(item ? plist_copy(item) : nullptr);
}

int SimulatedBackend::setValue(am_device* device, plist_t domain, plist_t key, plist_t value) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  std::string detail = plistStringText(domain);
  if (key) detail += ":" + plistStringText(key);
  Call call(*m_state, "AMDeviceSetValue", State::label(d), detail);
  if (call.injected()) return call.code();
  if (!d || !value || !key || plist_get_node_type(key) != PLIST_STRING ||
      (domain && plist_get_node_type(domain) != PLIST_STRING))
    return call.done(kInvalidArgument);
  // Writing needs a session, whereas copyValue asks only for a connection. The first missing step
  // decides the error: attached and connected, then the session.
  const int fallback = !d->attached || !d->connected ? kNotConnected : !d->inSession ? kNoSession : 0;
  const int r = State::forced(d->forced, "AMDeviceSetValue", fallback);
  if (r) return call.done(r);
  // A reference into the map, so the dictionary created below becomes the stored one. A new domain
  // starts as a null entry.
  plist_t& dict = d->domains[plistStringText(domain)];
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
    // A stored value of another type cannot hold a key, so it is freed and replaced by an empty
    // dictionary.
    if (dict) plist_free(dict);
    dict = plist_new_dict();
  }
  // The dictionary takes over the item it is given, so it needs a copy; the caller's value remains
  // the caller's.
  plist_dict_set_item(dict, plistStringText(key).c_str(), plist_copy(value));
  return call.done(0);
}

// ---------------- Backend: services ----------------

int SimulatedBackend::startService(am_device* device, plist_t name, plist_t, bool secure, uint32_t* connection) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Device* d = m_state->device(device);
  // Secure and plain starts are scripted and logged under their own names but otherwise behave the
  // same.
  const char* op = secure ? "AMDeviceSecureStartService" : "AMDeviceStartService";
  const std::string service = plistStringText(name);
  Call call(*m_state, op, State::label(d), service);
  if (call.injected()) return call.code();
  if (!d || !connection || service.empty()) return call.done(kInvalidArgument);
  int r = !d->attached || !d->connected ? kNotConnected : !d->inSession ? kNoSession : 0;
  // A service's script counts only if the device could start services at all. With no session the
  // answer is kNoSession, whatever is scripted for the service, but a result scripted for the
  // operation, applied next, overrides both.
  if (r == 0) r = State::forced(d->serviceResults, service, 0);
  r = State::forced(d->forced, op, r);
  if (r) return call.done(r);
  // Numbers are taken only after all checks have passed, so failed starts use none up.
  const uint32_t id = m_state->nextConnection++;
  Connection& k = m_state->connections[id];
  k.device = d;
  k.service = service;
  *connection = id;
  return call.done(0);
}

int SimulatedBackend::sendMessage(uint32_t connection, plist_t message, int) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDServiceConnectionSendMessage", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  if (!k || !message || plist_get_node_type(message) != PLIST_DICT) return call.done(kInvalidArgument);
  const int r =
      State::forced(k->device->forced, "AMDServiceConnectionSendMessage", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  // Messages to other services are accepted without being stored or answered.
  if (k->service == kInstallationProxy) {
    if (k->device->lastRequest) plist_free(k->device->lastRequest);
    k->device->lastRequest = plist_copy(message);
    plist_t command = plist_dict_get_item(message, "Command");
    if (plistStringText(command) == "Browse") {
      // Each Browse starts again at the first reply, so a connection can list the applications
      // repeatedly.
      k->browsing = true;
      k->cursor = 0;
    }
  }
  return call.done(0);
}

int SimulatedBackend::receiveMessage(uint32_t connection, plist_t* message, int* format) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDServiceConnectionReceiveMessage", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  if (!k || !message) return call.done(kInvalidArgument);
  const int r =
      State::forced(k->device->forced, "AMDServiceConnectionReceiveMessage", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  // Replies come one per call. With two scripted, the third receive gives kNoMessage, as does a
  // receive without a Browse before it.
  if (!k->browsing || k->cursor >= k->device->browseReplies.size()) return call.done(kNoMessage);
  *message = plist_copy(k->device->browseReplies[k->cursor++]);
  if (format) *format = kCFPropertyListBinaryFormat_v1_0;
  return call.done(0);
}

int SimulatedBackend::invalidateConnection(uint32_t connection) {
  uint64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Connection* k = m_state->connection(connection);
    Call call(*m_state, "AMDServiceConnectionInvalidate", k ? State::label(k->device) : "?", k ? k->service : "");
    if (call.injected()) return call.code();
    if (!k) return call.done(kInvalidArgument);
    k->open = false;
    token = k->listenToken;
    // With open and the token both cleared, hasListener and deliverNotification pass over this
    // connection from now on.
    k->listenToken = 0;
    if (token) m_state->loop->revoke(token);
    call.done(0);
  }
  // The listener's context may be released after this call, so a callback in progress is allowed
  // to finish first, with the state unlocked for it.
  if (token) m_state->loop->waitFor(token);
  return 0;
}

// ---------------- Backend: file service ----------------

int SimulatedBackend::afcConnectionOpen(uint32_t serviceConnection, unsigned int, AFCConnectionRef* connection) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Connection* k = m_state->connection(serviceConnection);
  Call call(*m_state, "AFCConnectionOpen", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  // Only a connection that was started for the file service can be turned into a file connection.
  if (!k || k->service != kFileService || !connection) return call.done(kInvalidArgument);
  auto a = std::make_unique<AfcConnection>();
  a->device = k->device;
  *connection = reinterpret_cast<AFCConnectionRef>(a.get());
  m_state->afcConnections.push_back(std::move(a));
  return call.done(0);
}

int SimulatedBackend::afcConnectionClose(AFCConnectionRef connection) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  Call call(*m_state, "AFCConnectionClose", a ? State::label(a->device) : "?", std::string());
  if (call.injected()) return call.code();
  if (!a) return call.done(kInvalidArgument);
  // Later calls with this handle fail in State::afc. The record is kept so that its address is not
  // handed out again.
  a->open = false;
  return call.done(0);
}

int SimulatedBackend::afcDirectoryCreate(AFCConnectionRef connection, const char* path) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  // normalize turns a null path into "/", so the log entry tests the original pointer to avoid
  // showing the root.
  Call call(*m_state, "AFCDirectoryCreate", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a || !path) return call.done(kInvalidArgument);
  Device* d = a->device;
  int r = !d->attached ? kNotConnected : 0;
  // Files and directories share the map, so a file of that name also blocks the directory. The
  // root always exists and gives kExists.
  if (r == 0 && d->files.count(p)) r = kExists;
  if (r == 0) {
    FsNode* parent = m_state->node(d, parentOf(p));
    // Parents are not created on a client's behalf, unlike in addDirectory, so a missing one is an
    // error.
    if (!parent || !parent->directory) r = kNotFound;
  }
  r = State::forced(d->forced, "AFCDirectoryCreate", r);
  if (r == 0) d->files[p].directory = true;
  return call.done(r);
}

int SimulatedBackend::afcDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCDirectoryOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a || !path || !directory) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : (!n || !n->directory) ? kNotFound : 0;
  r = State::forced(d->forced, "AFCDirectoryOpen", r);
  if (r) return call.done(r);
  auto dir = std::make_unique<AfcDir>();
  dir->device = d;
  dir->entries = {".", ".."};
  // The trailing slash keeps "/ab" from passing as a child of "/a". The root already ends in one
  // and must not get a second.
  const std::string prefix = p == "/" ? p : p + "/";
  // Picks the direct children: longer than the prefix, starting with it and with no further slash.
  // For "/a", "/a/b" adds "b" while "/a/b/c" is skipped.
  for (const auto& f : d->files)
    if (f.first.size() > prefix.size() && f.first.compare(0, prefix.size(), prefix) == 0 &&
        f.first.find('/', prefix.size()) == std::string::npos)
      dir->entries.push_back(f.first.substr(prefix.size()));
  *directory = reinterpret_cast<AFCDirectoryRef>(dir.get());
  void* k = key(dir.get());
  m_state->dirs[k] = std::move(dir);
  return call.done(0);
}

int SimulatedBackend::afcDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->dirs.find(static_cast<void*>(directory));
  Call call(*m_state, "AFCDirectoryRead", a ? State::label(a->device) : "?", std::string());
  if (call.injected()) return call.code();
  if (!a || it == m_state->dirs.end() || !entry) return call.done(kInvalidArgument);
  AfcDir& dir = *it->second;
  if (dir.next < dir.entries.size()) {
    // The name is copied into the handle, since the caller receives a plain pointer and owns
    // nothing. After the last entry the pointer is null and the result is still 0.
    dir.current = dir.entries[dir.next++];
    *entry = &dir.current[0];
  } else {
    *entry = nullptr;
  }
  return call.done(0);
}

int SimulatedBackend::afcDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->dirs.find(static_cast<void*>(directory));
  Call call(*m_state, "AFCDirectoryClose", a ? State::label(a->device) : "?", std::string());
  if (call.injected()) return call.code();
  if (!a || it == m_state->dirs.end()) return call.done(kInvalidArgument);
  // Destroys the buffer behind the last name that was read, so the caller must be done with it.
  m_state->dirs.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCFileInfoOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a || !path || !info) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  r = State::forced(d->forced, "AFCFileInfoOpen", r);
  if (r) return call.done(r);
  auto handle = std::make_unique<AfcInfo>();
  handle->device = d;
  // A scripted list replaces the derived attributes completely; the two are not merged.
  handle->pairs = n->infoOverridden ? n->info : defaultInfo(*n);
  *info = reinterpret_cast<AFCDictionaryRef>(handle.get());
  void* k = key(handle.get());
  m_state->infos[k] = std::move(handle);
  return call.done(0);
}

int SimulatedBackend::afcKeyValueRead(AFCDictionaryRef info, char** keyOut, char** valueOut) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const auto it = m_state->infos.find(static_cast<void*>(info));
  Call call(*m_state, "AFCKeyValueRead", it != m_state->infos.end() ? State::label(it->second->device) : "?",
            std::string());
  if (call.injected()) return call.code();
  if (it == m_state->infos.end() || !keyOut || !valueOut) return call.done(kInvalidArgument);
  AfcInfo& handle = *it->second;
  if (handle.next < handle.pairs.size()) {
    // Copied into the handle so that both pointers last until the next read or the close. The end
    // of the list is reported by two null pointers, not by an error.
    handle.key = handle.pairs[handle.next].first;
    handle.value = handle.pairs[handle.next].second;
    ++handle.next;
    *keyOut = &handle.key[0];
    *valueOut = &handle.value[0];
  } else {
    *keyOut = nullptr;
    *valueOut = nullptr;
  }
  return call.done(0);
}

int SimulatedBackend::afcKeyValueClose(AFCDictionaryRef info) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const auto it = m_state->infos.find(static_cast<void*>(info));
  Call call(*m_state, "AFCKeyValueClose", it != m_state->infos.end() ? State::label(it->second->device) : "?",
            std::string());
  if (call.injected()) return call.code();
  if (it == m_state->infos.end()) return call.done(kInvalidArgument);
  m_state->infos.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCFileRefOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  // The accepted modes are 1 to 6.
  if (!a || !path || !file || mode < 1 || mode > 6) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : 0;
  // Modes 1 and 2 (read, read and write) need the file; the others create it.
  if (r == 0 && !n && mode <= 2) r = kNotFound;
  // A directory can be listed but not opened as a file, in any mode.
  if (r == 0 && n && n->directory) r = kInvalidArgument;
  if (r == 0 && !n) {
    FsNode* parent = m_state->node(d, parentOf(p));
    if (!parent || !parent->directory) r = kNotFound;
  }
  r = State::forced(d->forced, "AFCFileRefOpen", r);
  if (r) return call.done(r);
  // Creates the empty file if it is missing; an existing node is left as it is.
  FsNode& target = d->files[p];
  // Modes 3 and 4 empty an existing file on opening; the other modes keep its contents.
  if (mode == 3 || mode == 4) target.data.clear();
  const AFCFileRef ref = m_state->nextFile++;
  // The position starts at 0 in all modes, and each open has its own, so two readers of a file do
  // not affect each other.
  m_state->files[ref] = OpenFile{d, p, 0};
  *file = ref;
  return call.done(0);
}

int SimulatedBackend::afcFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->files.find(file);
  Call call(*m_state, "AFCFileRefRead", a ? State::label(a->device) : "?",
            it != m_state->files.end() ? it->second.path : "");
  if (call.injected()) return call.code();
  // A file reference works with any open connection to the same device, but not with one to
  // another device.
  if (!a || it == m_state->files.end() || it->second.device != a->device || !buffer || !length)
    return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, it->second.path);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  r = State::forced(d->forced, "AFCFileRefRead", r);
  if (r) return call.done(r);
  // Limited to the current size, because the contents may have been replaced by shorter ones since
  // the last read. Without this the subtraction below would wrap round.
  const size_t position = std::min(it->second.position, n->data.size());
  // With 10 bytes, position 8 and room for 5, this gives 2 bytes and leaves the position at 10.
  // The next read gives 0 bytes with result 0, which marks the end.
  const size_t count = std::min(*length, n->data.size() - position);
  if (count) std::memcpy(buffer, n->data.data() + position, count);
  it->second.position = position + count;
  *length = count;
  return call.done(0);
}

int SimulatedBackend::afcFileRefLock(AFCConnectionRef connection, AFCFileRef file) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->files.find(file);
  Call call(*m_state, "AFCFileRefLock", a ? State::label(a->device) : "?",
            it != m_state->files.end() ? it->second.path : "");
  if (call.injected()) return call.code();
  if (!a || it == m_state->files.end() || it->second.device != a->device) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, it->second.path);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  // Busy if another client or another open reference holds the lock. Locking again through the
  // reference that already has it succeeds.
  if (r == 0 && (n->lockedByOther || (n->lockOwner && n->lockOwner != file))) r = kBusy;
  r = State::forced(d->forced, "AFCFileRefLock", r);
  if (r == 0) n->lockOwner = file;
  return call.done(r);
}

int SimulatedBackend::afcFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->files.find(file);
  Call call(*m_state, "AFCFileRefUnlock", a ? State::label(a->device) : "?",
            it != m_state->files.end() ? it->second.path : "");
  if (call.injected()) return call.code();
  if (!a || it == m_state->files.end() || it->second.device != a->device) return call.done(kInvalidArgument);
  FsNode* n = m_state->node(a->device, it->second.path);
  // Only the reference that holds the lock can release it; another open of the same file gets
  // kInvalidArgument.
  int r = (!n || n->lockOwner != file) ? kInvalidArgument : 0;
  r = State::forced(a->device->forced, "AFCFileRefUnlock", r);
  if (r == 0) n->lockOwner = 0;
  return call.done(r);
}

int SimulatedBackend::afcFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->files.find(file);
  Call call(*m_state, "AFCFileRefClose", a ? State::label(a->device) : "?",
            it != m_state->files.end() ? it->second.path : "");
  if (call.injected()) return call.code();
  if (!a || it == m_state->files.end() || it->second.device != a->device) return call.done(kInvalidArgument);
  FsNode* n = m_state->node(a->device, it->second.path);
  // Other references to the file do not lose their lock when this one closes.
  if (n && n->lockOwner == file) n->lockOwner = 0;  // closing releases the lock
  m_state->files.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string from = normalize(oldPath);
  const std::string to = normalize(newPath);
  Call call(*m_state, "AFCRenamePath", a ? State::label(a->device) : "?", from + " -> " + to);
  if (call.injected()) return call.code();
  // Refuses to move the root or to move a directory into itself. From "/a", the target "/a/b" is
  // refused but "/ab" is not, because the slash is part of the comparison.
  if (!a || !oldPath || !newPath || from == "/" || to.compare(0, from.size() + 1, from + "/") == 0)
    return call.done(kInvalidArgument);
  Device* d = a->device;
  // An existing target is never overwritten, and renaming a path to itself therefore gives
  // kExists.
  int r = !d->attached ? kNotConnected : !d->files.count(from) ? kNotFound : d->files.count(to) ? kExists : 0;
  if (r == 0) {
    FsNode* parent = m_state->node(d, parentOf(to));
    if (!parent || !parent->directory) r = kNotFound;
  }
  r = State::forced(d->forced, "AFCRenamePath", r);
  if (r) return call.done(r);
  // Moved entries are collected apart, so the walk over the map does not meet entries that it has
  // just inserted.
  std::map<std::string, FsNode> moved;
  for (auto it = d->files.begin(); it != d->files.end();) {
    if (it->first == from || it->first.compare(0, from.size() + 1, from + "/") == 0) {
      // Keeps what follows the old name: with "/a" renamed to "/b", "/a/x" becomes "/b" plus "/x".
      // Contents, locks and scripted attributes move along with the node.
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = d->files.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& m : moved) d->files[m.first] = std::move(m.second);
  // Open references find their file by path, so those to the renamed file or to anything below it
  // are adjusted and can go on reading.
  for (auto& f : m_state->files)
    if (f.second.device == d && (f.second.path == from || f.second.path.compare(0, from.size() + 1, from + "/") == 0))
      f.second.path = to + f.second.path.substr(from.size());
  return call.done(0);
}

// ---------------- Backend: recovery and DFU ----------------

uint64_t SimulatedBackend::recoveryECID(am_recovery_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMRecoveryModeDeviceGetECID", State::label(r), std::string());
  if (call.injected()) return 0;
  // Answers only for a device in recovery mode. A DFU device or an unknown handle gives 0, which
  // is logged as -1.
  return call.value<uint64_t>(r && !r->dfu ? r->ecid : 0);
}

uint64_t SimulatedBackend::dfuECID(am_recovery_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMDFUModeDeviceGetECID", State::label(r), std::string());
  if (call.injected()) return 0;
  // The counterpart for DFU mode, so exactly one of the two calls gives a known device's ECID if
  // that is not 0.
  return call.value<uint64_t>(r && r->dfu ? r->ecid : 0);
}

int SimulatedBackend::recoverySetAutoBoot(am_recovery_device* device, uint8_t autoBoot) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  // The value appears only in the log, as a number; the device record does not keep it.
  Call call(*m_state, "AMRecoveryModeDeviceSetAutoBoot", State::label(r), std::to_string(autoBoot));
  if (call.injected()) return call.code();
  if (!r) return call.done(kAMDNotFoundError);
  const int fallback = !r->attached ? kNotConnected : r->dfu ? kAMDUnsupportedError : 0;  // DFU: no boot settings
  return call.done(State::forced(r->forced, "AMRecoveryModeDeviceSetAutoBoot", fallback));
}

// Reports a result but changes nothing: the device stays attached until removeRecoveryDevice, so a
// test plays the restart itself.
int SimulatedBackend::recoveryReboot(am_recovery_device* device) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMRecoveryModeDeviceReboot", State::label(r), std::string());
  if (call.injected()) return call.code();
  if (!r) return call.done(kAMDNotFoundError);
  // Absence is reported before the wrong mode, so a DFU device that has left gives kNotConnected
  // and not kAMDUnsupportedError.
  const int fallback = !r->attached ? kNotConnected : r->dfu ? kAMDUnsupportedError : 0;
  return call.done(State::forced(r->forced, "AMRecoveryModeDeviceReboot", fallback));
}

}  // namespace mobilebridge
