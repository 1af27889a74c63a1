// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend's scripting and inspection interface: devices
// plugged in and out, scripted answers, files, notifications.
#include "call_recorder.h"
#include "records.h"
#include "scripted_bytes.h"

#include "mobilebridge/bridge.h"
#include "mobilebridge/cftype.h"
#include "mobilebridge/result_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mobilebridge {

// The thread gets its own copy of `loop` and captures neither `this` nor `m_state`, because after
// the detach in the destructor it can still be inside `run()` when the backend is gone.
SimulatedBackend::SimulatedBackend() : m_state(new State) {
  auto loop = m_state->loop;
  m_state->thread = std::thread([loop] { loop->run(); });
  loop->setThread(m_state->thread.get_id());
}

// `stop()` has to come first, since `join()` waits until `run()` returns. A thread cannot join
// itself, so when the last release happens inside a callback the thread is detached instead. One
// of the two must happen, as destroying a joinable `std::thread` ends the process.
SimulatedBackend::~SimulatedBackend() {
  m_state->loop->stop();
  if (m_state->loop->onThread())
    m_state->thread.detach();  // released from inside a callback: the thread ends on its own
  else
    m_state->thread.join();
}

// ---------------- scripting ----------------

am_device* SimulatedBackend::addDevice(const std::string& identifier) {
  // Creates the device and posts nothing; a message goes out only with `attach()` or `announce()`.
  zephlin::MutexLock lock(m_state->mutex);
  auto d = std::make_unique<Device>();
  d->identifier = identifier;
  d->files["/"].directory = true;
  // The bare subscript is the insertion: it creates a default node for the lock file, so the path
  // exists before any client opens it.
  d->files[kLockFile];
  // Taken before the move empties `d`. The Device stays at this address however the list grows, so
  // the handle made from it remains usable while the state keeps the device.
  Device* raw = d.get();
  m_state->devices.push_back(std::move(d));
  return State::handle(raw);
}

// The flag changes before the message is posted and under the same lock, so whoever takes the
// mutex afterwards finds state and message in agreement.
void SimulatedBackend::attach(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  d->attached = true;
  m_state->postMessage(d, 1);
}

// Unplugging also ends the connection and the session, so a later `attach()` does not resume them.
// Pairing, files, domains and forced results are left as they are, and the same handle can be
// attached again.
void SimulatedBackend::detach(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  d->attached = false;
  d->connected = false;
  d->inSession = false;
  m_state->postMessage(d, 2);
}

// Posts the message without touching `attached` or any other flag, so a test can send one that
// does not match the device's state.
void SimulatedBackend::announce(am_device* device, uint32_t message) {
  zephlin::MutexLock lock(m_state->mutex);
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
  zephlin::MutexLock lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  if (!r) return;
  // The table decides which device left, and that one is marked and reported, even if it is not
  // the handle passed in. When the entry leads to no known device, nothing is posted.
  const RecoveryDeviceTable::Entry entry = m_state->recoveryTable.removed(r->ecid, 0);
  if (Recovery* gone = m_state->recovery(entry.device)) {
    gone->attached = false;
    m_state->postRecovery(gone, false);
  }
}

// Posts the event only; neither `attached` nor the shared table changes.
void SimulatedBackend::announceRecovery(am_recovery_device* device, bool connected) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Recovery* r = m_state->recovery(device)) m_state->postRecovery(r, connected);
}

// A second call for the same operation replaces the first. A result of 0 is still a stored entry,
// so going back to unscripted behaviour takes `clearResult()`.
void SimulatedBackend::setResult(am_device* device, const std::string& operation, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->forced[operation] = result;
}

void SimulatedBackend::setResult(am_recovery_device* device, const std::string& operation, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Recovery* r = m_state->recovery(device)) r->forced[operation] = result;
}

// Kept apart from the results of single devices; `clearResult()` erases from a device's own map
// and does not reach this one.
void SimulatedBackend::setResult(const std::string& operation, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->globalForced[operation] = result;
}

void SimulatedBackend::clearResult(am_device* device, const std::string& operation) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->forced.erase(operation);
}

void SimulatedBackend::setPaired(am_device* device, bool paired) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->paired = paired;
}

void SimulatedBackend::rejectPairRecord(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->recordRejected = true;
}

// A pending dialog implies an unpaired device, so both fields are set together.
void SimulatedBackend::showTrustDialog(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) {
    d->paired = false;
    d->trustDialog = Device::kDialogPending;
  }
}

// As usbmuxd does once the user answered "Trust": it pairs and reports the
// paired message.
void SimulatedBackend::answerTrustDialog(am_device* device, bool trust) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  // Only a pending dialog can be answered. A second answer, or one after a denial, changes nothing
  // until `showTrustDialog()` is called again.
  if (!d || d->trustDialog != Device::kDialogPending) return;
  if (!trust) {
    d->trustDialog = Device::kDialogDenied;
    return;
  }
  // Trusting also lifts an earlier `rejectPairRecord()`, and the state is complete before the
  // paired message is posted.
  d->trustDialog = Device::kNoDialog;
  d->paired = true;
  d->recordRejected = false;
  m_state->postMessage(d, ADNCI_MSG_PAIRED);
}

// The inner block releases the mutex before the waiters are woken, so they need not block on it at
// once. All are woken because one condition serves every device and operation. Stalls are not
// counted: one release undoes any number of earlier stalls of that operation.
void SimulatedBackend::stallCalls(am_device* device, const std::string& operation, bool stalled) {
  {
    zephlin::MutexLock lock(m_state->mutex);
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
  zephlin::MutexLock lock(m_state->mutex);
  return m_state->stalledNow;
}

void SimulatedBackend::setServiceResult(am_device* device, const std::string& service, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->serviceResults[service] = result;
}

void SimulatedBackend::setInterfaceType(am_device* device, int type) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->interfaceType = type;
}

// A null `value` serialises to no bytes, which `setDomainBytes()` takes as removing the domain.
void SimulatedBackend::setDomain(am_device* device, const std::string& domain, plist_t value) {
  setDomainBytes(device, domain, scriptedBytes(value));
}

// The text is stored whether or not it reads, so a test can script a broken answer; the result
// only tells which it was. Empty text removes the domain and gives false.
bool SimulatedBackend::setDomainXml(am_device* device, const std::string& domain, const std::string& xml) {
  setDomainBytes(device, domain, xml);
  return wellFormed(xml);
}

void SimulatedBackend::setDomainBytes(am_device* device, const std::string& domain, const std::string& bytes) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  if (bytes.empty())
    d->domains.erase(domain);
  else
    d->domains[domain] = bytes;
}

// Builds a new tree from the kept bytes on each call, and the caller frees it. Null can mean an
// unknown device, a missing domain or bytes that give no tree.
plist_t SimulatedBackend::copyDomain(am_device* device, const std::string& domain) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return nullptr;
  const auto it = d->domains.find(domain);
  return it == d->domains.end() ? nullptr : readScripted(it->second);
}

// A null reply queues nothing, whereas an empty string given to `addBrowseReplyBytes()` is queued
// as a reply of its own.
void SimulatedBackend::addBrowseReply(am_device* device, plist_t reply) {
  if (reply) addBrowseReplyBytes(device, scriptedBytes(reply));
}

bool SimulatedBackend::addBrowseReplyXml(am_device* device, const std::string& xml) {
  addBrowseReplyBytes(device, xml);
  return wellFormed(xml);
}

void SimulatedBackend::addBrowseReplyBytes(am_device* device, const std::string& bytes) {
  zephlin::MutexLock lock(m_state->mutex);
  if (Device* d = m_state->device(device)) d->browseReplies.push_back(bytes);
}

// The caller gets a copy to free, made under the lock, so a later request that replaces
// `lastRequest` cannot affect it.
plist_t SimulatedBackend::copyLastRequest(am_device* device) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d && d->lastRequest ? plist_copy(d->lastRequest) : nullptr;
}

// The state owns the connection and the caller holds only its address. The lock ends before
// `adoptFileConnection()`, which receives the backend itself and so must be free to call methods
// that take the mutex.
AFCConnectionRef SimulatedBackend::openFileService(am_device* device) {
  AFCConnectionRef handed = nullptr;
  {
    zephlin::MutexLock lock(m_state->mutex);
    Device* d = m_state->device(device);
    if (!d) return nullptr;
    auto a = std::make_unique<AfcConnection>();
    a->device = d;
    handed = reinterpret_cast<AFCConnectionRef>(a.get());
    m_state->afcConnections.push_back(std::move(a));
  }
  adoptFileConnection(*this, handed, device);  // as AFCConnectionOpen would have handed it out
  return handed;
}

void SimulatedBackend::addDirectory(am_device* device, const std::string& path) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  const std::string p = normalize(path.c_str());
  m_state->makeParents(d, p);
  d->files[p].directory = true;
}

// An existing node is reused: its contents are replaced, but scripted info and lock marks stay.
void SimulatedBackend::addFile(am_device* device, const std::string& path, const std::string& contents) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  const std::string p = normalize(path.c_str());
  m_state->makeParents(d, p);
  FsNode& n = d->files[p];
  n.directory = false;
  n.data = contents;
}

// The node must exist already; for a path without one the call does nothing. The separate flag
// lets an empty `info` count as scripted.
void SimulatedBackend::setFileInfo(am_device* device, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& info) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  if (FsNode* n = m_state->node(d, normalize(path.c_str()))) {
    n->infoOverridden = true;
    n->info = info;
  }
}

void SimulatedBackend::setLockedByOtherClient(am_device* device, const std::string& path, bool locked) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  if (FsNode* n = m_state->node(d, normalize(path.c_str()))) n->lockedByOther = locked;
}

bool SimulatedBackend::exists(am_device* device, const std::string& path) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d && d->files.count(normalize(path.c_str()));
}

bool SimulatedBackend::isDirectory(am_device* device, const std::string& path) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return false;
  const auto it = d->files.find(normalize(path.c_str()));
  return it != d->files.end() && it->second.directory;
}

// An empty result can also mean a missing path or an unknown device; `exists()` tells these from
// an empty file.
std::string SimulatedBackend::fileContents(am_device* device, const std::string& path) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return std::string();
  const auto it = d->files.find(normalize(path.c_str()));
  return it == d->files.end() ? std::string() : it->second.data;
}

bool SimulatedBackend::isLockedByUs(am_device* device, const std::string& path) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return false;
  const auto it = d->files.find(normalize(path.c_str()));
  return it != d->files.end() && it->second.lockOwner != 0;
}

// Looks through the open file handles, not the tree. Paths are compared as text, so a handle's
// path must be in the form `normalize()` gives.
bool SimulatedBackend::isOpen(am_device* device, const std::string& path) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  const std::string p = normalize(path.c_str());
  for (const auto& f : m_state->files)
    if (f.second.device == d && f.second.path == p) return true;
  return false;
}

// Returns a copy made under the lock, so the caller can go through it while the device records
// more posts.
std::vector<std::string> SimulatedBackend::posts(am_device* device) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d ? d->posts : std::vector<std::string>();
}

std::vector<std::string> SimulatedBackend::observations(am_device* device) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  return d ? d->observations : std::vector<std::string>();
}

bool SimulatedBackend::hasListener(am_device* device) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  for (const auto& c : m_state->connections)
    if (c.second.device == d && c.second.open && c.second.listenToken) return true;
  return false;
}

// Each open connection that listens and observes `name` gets its own post: with two such
// connections the callback work is queued twice, and with none nothing happens.
void SimulatedBackend::deliverNotification(am_device* device, const std::string& name) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  if (!d) return;
  for (const auto& c : m_state->connections) {
    const Connection& k = c.second;
    if (k.device != d || !k.open || !k.listenToken || !k.observed.count(name)) continue;
    // Copied out because the posted function runs later without the mutex, when this connection
    // may have changed or gone.
    const auto callback = k.listener;
    void* context = k.listenerContext;
    m_state->loop->post(k.listenToken, [callback, context, name] {
      // The string is made for this one call and freed right after it, so a callback that wants to
      // keep the value has to copy it.
      plist_t value = plist_new_string(name.c_str());
      callback(value, context);
      plist_free(value);
    });
  }
}

int SimulatedBackend::openConnections(am_device* device, const std::string& service) const {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  int n = 0;
  for (const auto& c : m_state->connections)
    if (c.second.device == d && c.second.open && c.second.service == service) ++n;
  return n;
}

// Takes no lock on purpose: a queued callback that calls a locking method here could not finish
// while this thread held the mutex, and the wait would not end.
void SimulatedBackend::waitIdle() { m_state->loop->waitIdle(); }

// Ended subscriptions can remain in the list with `live` false, so its size would count too many.
int SimulatedBackend::subscriptionCount() const {
  zephlin::MutexLock lock(m_state->mutex);
  return static_cast<int>(std::count_if(m_state->subscriptions.begin(), m_state->subscriptions.end(),
                                        [](const std::unique_ptr<Subscription>& s) { return s->live; }));
}

int SimulatedBackend::restoreRegistrationCount() const {
  zephlin::MutexLock lock(m_state->mutex);
  return static_cast<int>(std::count_if(m_state->registrations.begin(), m_state->registrations.end(),
                                        [](const std::unique_ptr<Registration>& r) { return r->live; }));
}

}  // namespace mobilebridge
