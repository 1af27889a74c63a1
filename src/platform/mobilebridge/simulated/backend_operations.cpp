// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend's operations behind the bridge: notifications,
// connection and pairing, lockdown values, services, recovery and DFU.
#include "call_recorder.h"
#include "records.h"
#include "scripted_bytes.h"

#include "mobilebridge/bridge.h"
#include "mobilebridge/cftype.h"
#include "mobilebridge/result_codes.h"

#include "../refused_answer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mobilebridge {

// ---------------- Backend: setup and notifications ----------------

const char* SimulatedBackend::name() const { return "simulated"; }

// Answers 1 unless a result is scripted for "Load". A failure set for this call's ordinal comes
// before both.
int SimulatedBackend::load() {
  zephlin::MutexLock lock(m_state->mutex);
  Call call(*m_state, "Load", std::string(), std::string());
  if (call.injected()) return call.code();
  return call.done(State::forced(m_state->globalForced, "Load", 1));
}

// The call is recorded before its arguments are checked, so one with a null callback still shows
// in the log and uses up an ordinal, but registers nothing.
int SimulatedBackend::subscribe(am_device_notification_callback callback, void* context,
                                am_device_notification** subscription) {
  zephlin::MutexLock lock(m_state->mutex);
  Call call(*m_state, "AMDeviceNotificationSubscribe", std::string(), std::string());
  if (call.injected()) return call.code();
  const int forced = State::forced(m_state->globalForced, "AMDeviceNotificationSubscribe", 0);
  if (forced) return call.done(forced);
  if (!callback || !subscription) return call.done(kInvalidArgument);
  auto sub = std::make_unique<Subscription>();
  sub->token = m_state->loop->newToken();
  sub->callback = callback;
  sub->context = context;
  // The object keeps its heap address when the unique_ptr moves into the list, so this pointer can
  // serve as the handle that unsubscribe compares later.
  Subscription* raw = sub.get();
  m_state->subscriptions.push_back(std::move(sub));
  *subscription = reinterpret_cast<am_device_notification*>(raw);
  // As on the real platform, devices already attached are announced.
  for (const auto& d : m_state->devices) {
    if (!d->attached) continue;
    const auto h = State::handle(d.get());
    // Queued for the event thread: called here, it would run under the state's mutex, where a call
    // back into the backend would block. All captures are by value, so the task never touches the
    // Subscription. info lives only as long as the callback runs.
    m_state->loop->post(raw->token, [callback, context, h] {
      am_device_notification_callback_info info{h, 1};
      callback(&info, context);
    });
  }
  return call.done(0);
}

// Marks the subscription dead and revokes its token under the mutex, then waits with the mutex
// released for a callback already running. After a successful return on another thread the context
// is no longer in use. On the event thread waitFor returns at once, so a callback can unsubscribe
// itself but is still running afterwards.
int SimulatedBackend::unsubscribe(am_device_notification* subscription) {
  uint64_t token = 0;
  {
    zephlin::MutexLock lock(m_state->mutex);
    Call call(*m_state, "AMDeviceNotificationUnsubscribe", std::string(), std::string());
    if (call.injected()) return call.code();
    for (const auto& s : m_state->subscriptions)
      if (reinterpret_cast<am_device_notification*>(s.get()) == subscription && s->live) {
        // The entry stays in the list with live cleared, so a second unsubscribe of the same
        // handle finds no match.
        s->live = false;
        token = s->token;
      }
    // newToken increments before it returns, so tokens start at 1 and 0 can mean that nothing
    // matched.
    if (!token) return call.done(kInvalidArgument);
    m_state->loop->revoke(token);
    call.done(0);
  }
  // Waiting with the state's mutex held would deadlock with a callback that is itself blocked on
  // that mutex in a backend call.
  m_state->loop->waitFor(token);
  return 0;
}

// Hands back no handle: context is the key by which unregisterRestore finds the registration
// again.
int SimulatedBackend::registerRestore(am_restore_device_notification_callback dfuConnect,
                                      am_restore_device_notification_callback recoveryConnect,
                                      am_restore_device_notification_callback dfuDisconnect,
                                      am_restore_device_notification_callback recoveryDisconnect, void* context) {
  zephlin::MutexLock lock(m_state->mutex);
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
  // Both kinds of device share one list, and the dfu flag picks the callback. With one of each
  // attached and a null recoveryConnect, only the DFU device is announced.
  for (const auto& r : m_state->recoveries) {
    if (!r->attached) continue;
    const auto callback = r->dfu ? dfuConnect : recoveryConnect;
    if (!callback) continue;
    const auto h = State::handle(r.get());
    m_state->loop->post(raw->token, [callback, context, h] { callback(h, context); });
  }
  return call.done(0);
}

// Drops every live registration made with this context, so two that share it go together. Tokens
// are gathered under the mutex and waited on after its release, for the same reason as in
// unsubscribe.
int SimulatedBackend::unregisterRestore(void* context) {
  std::vector<uint64_t> tokens;
  {
    zephlin::MutexLock lock(m_state->mutex);
    Call call(*m_state, "AMRestoreUnregisterForDeviceNotifications", std::string(), std::string());
    if (call.injected()) return call.code();
    for (const auto& r : m_state->registrations)
      if (r->live && r->context == context) {
        r->live = false;
        tokens.push_back(r->token);
        m_state->loop->revoke(r->token);
      }
    // No live match, as on a second call with the same context, is an error and not a quiet
    // success.
    if (tokens.empty()) return call.done(kInvalidArgument);
    call.done(0);
  }
  for (uint64_t token : tokens) m_state->loop->waitFor(token);
  return 0;
}

int SimulatedBackend::observeNotification(uint32_t connection, plist_t name) {
  zephlin::MutexLock lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  // The connection is looked up before the call is recorded so that the log can name its device;
  // an unknown one is logged as "?".
  Call call(*m_state, "AMDObserveNotification", k ? State::label(k->device) : "?", plistStringText(name));
  if (call.injected()) return call.code();
  if (!k) return call.done(kAMDNotFoundError);
  if (!name || plist_get_node_type(name) != PLIST_STRING) return call.done(kInvalidArgument);
  // The attachment test supplies only the fallback; a result scripted for this operation on the
  // device takes its place.
  const int r = State::forced(k->device->forced, "AMDObserveNotification", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  k->observed.insert(plistStringText(name));
  // Appended on each success, so observing one name twice leaves two entries in order.
  k->device->observations.push_back(plistStringText(name));
  return call.done(0);
}

// A connection has one listener at a time, and a new one replaces the old. The old token is
// revoked under the mutex and its running callback is awaited outside it, so the old context is
// out of use on return, unless the call comes from the event thread.
int SimulatedBackend::listenForNotifications(uint32_t connection, am_notification_callback callback, void* context) {
  uint64_t previous = 0;
  int result = 0;
  {
    zephlin::MutexLock lock(m_state->mutex);
    Connection* k = m_state->connection(connection);
    Call call(*m_state, "AMDListenForNotifications", k ? State::label(k->device) : "?", std::string());
    if (call.injected()) return call.code();
    if (!k) return call.done(kAMDNotFoundError);
    if (!callback) return call.done(kInvalidArgument);
    result = State::forced(k->device->forced, "AMDListenForNotifications", k->device->attached ? 0 : kNotConnected);
    // On failure nothing is touched, so a listener already set stays in place.
    if (result == 0) {
      previous = k->listenToken;
      if (previous) m_state->loop->revoke(previous);
      k->listenToken = m_state->loop->newToken();
      k->listener = callback;
      k->listenerContext = context;
    }
    call.done(result);
  }
  if (previous) m_state->loop->waitFor(previous);
  return result;
}

int SimulatedBackend::postNotification(uint32_t connection, plist_t name, plist_t) {
  zephlin::MutexLock lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDPostNotification", k ? State::label(k->device) : "?", plistStringText(name));
  if (call.injected()) return call.code();
  if (!k) return call.done(kAMDNotFoundError);
  if (!name || plist_get_node_type(name) != PLIST_STRING) return call.done(kInvalidArgument);
  const int r = State::forced(k->device->forced, "AMDPostNotification", k->device->attached ? 0 : kNotConnected);
  // The post is only noted on the device; no listener is called from here.
  if (r == 0) k->device->posts.push_back(plistStringText(name));
  return call.done(r);
}

// ---------------- Backend: connection ----------------

int SimulatedBackend::connect(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  // The wait comes before the lookup, so the device is resolved from the state as it stands after
  // the stall. It also precedes the Call, so a stalled connect enters the log only once it goes
  // on.
  m_state->waitWhileStalled(lock, device, "AMDeviceConnect");
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceConnect", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const int r = State::forced(d->forced, "AMDeviceConnect", d->attached ? 0 : kNotConnected);
  if (r == 0) d->connected = true;
  return call.done(r);
}

// The result is a yes or no, not an error code: 0 covers both an unpaired and an unknown device.
int SimulatedBackend::isPaired(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceIsPaired", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(0);
  return call.done(State::forced(d->forced, "AMDeviceIsPaired", d->paired ? 1 : 0));
}

int SimulatedBackend::pair(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDevicePair", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // The first obstacle wins: without a connection the answer is kNotConnected whatever the trust
  // dialog shows.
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
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceValidatePairing", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const bool accepted = d->paired && !d->recordRejected;
  // With connected, paired and recordRejected all true this gives kAMDInvalidPairRecordError, and
  // the test below then clears paired. An unpaired device gets the same code.
  const int fallback = !d->connected ? kNotConnected : accepted ? 0 : kAMDInvalidPairRecordError;
  const int r = State::forced(d->forced, "AMDeviceValidatePairing", fallback);
  // The second condition matters when the error is scripted: a device that has not rejected its
  // record then keeps its paired flag.
  if (r == kAMDInvalidPairRecordError && d->recordRejected) d->paired = false;
  return call.done(r);
}

int SimulatedBackend::startSession(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceStartSession", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  const int fallback = !d->connected ? kNotConnected : d->recordRejected ? kAMDInvalidPairRecordError : 0;
  const int r = State::forced(d->forced, "AMDeviceStartSession", fallback);
  // Same effect as in validatePairing, so it does not matter which of the two calls meets the
  // rejection first.
  if (r == kAMDInvalidPairRecordError && d->recordRejected) d->paired = false;
  // setValue, startService and stopSession test this flag.
  if (r == 0) d->inSession = true;
  return call.done(r);
}

int SimulatedBackend::stopSession(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceStopSession", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // Stopping twice in a row gives kNoSession the second time. The connection stays up.
  const int r = State::forced(d->forced, "AMDeviceStopSession", d->inSession ? 0 : kNoSession);
  if (r == 0) d->inSession = false;
  return call.done(r);
}

int SimulatedBackend::disconnect(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceDisconnect", State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // The fallback is a plain 0, so disconnecting a device that is detached or was never connected
  // succeeds too.
  const int r = State::forced(d->forced, "AMDeviceDisconnect", 0);
  if (r == 0) {
    d->connected = false;
    // A session does not outlive its connection, and connect does not bring it back: startSession
    // must be called again.
    d->inSession = false;
  }
  return call.done(r);
}

// Logged as the call it answers; a scripted failure of that operation still
// makes it fail.
int SimulatedBackend::answeredFromHolds(const char* operation, am_device* device, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, operation, State::label(d), std::string());
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // Zero means that nothing is scripted, so a scripted 0 cannot turn a failing result into
  // success.
  const int forced = State::forced(d->forced, operation, 0);
  return call.done(forced ? forced : result);
}

int SimulatedBackend::interfaceType(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceGetInterfaceType", State::label(d), std::string());
  if (call.injected()) return call.code();
  // done records the type itself as the call's result, so a nonzero result in the log is no
  // failure here.
  return call.done(d ? d->interfaceType : 0);
}

// Gives a new string node that the caller must free, or null for an unknown device or an injected
// failure. The return type has no room for a code, so an injected one is seen only in the log.
plist_t SimulatedBackend::copyDeviceIdentifier(am_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  Call call(*m_state, "AMDeviceCopyDeviceIdentifier", State::label(d), std::string());
  if (call.injected()) return nullptr;
  return call.value(d ? plist_new_string(d->identifier.c_str()) : nullptr);
}

// ---------------- Backend: values ----------------

plist_t SimulatedBackend::copyValue(am_device* device, plist_t domain, plist_t key) {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->waitWhileStalled(lock, device, "AMDeviceCopyValue");
  Device* d = m_state->device(device);
  std::string detail = plistStringText(domain);
  // For the log only: domain "D" with key "K" becomes "D:K", and without a key the domain stands
  // alone.
  if (key) detail += ":" + plistStringText(key);
  Call call(*m_state, "AMDeviceCopyValue", State::label(d), detail);
  // Each failure in this method comes back as null and is logged as -1.
  if (call.injected() || !d) return call.value<plist_t>(nullptr);
  // Reading needs a connection but no session, unlike setValue.
  const int r = State::forced(d->forced, "AMDeviceCopyValue", d->attached && d->connected ? 0 : kNotConnected);
  if (r) return call.value<plist_t>(nullptr);
  if ((domain && plist_get_node_type(domain) != PLIST_STRING) || (key && plist_get_node_type(key) != PLIST_STRING))
    return call.value<plist_t>(nullptr);
  const auto it = d->domains.find(plistStringText(domain));
  if (it == d->domains.end()) return call.value<plist_t>(nullptr);
  // The domain comes as the device's reply does, through the gate: one it
  // refuses gives no value, as on the real channel.
  plist_t tree = readScripted(it->second);
  // Without a key the whole domain tree goes to the caller, who then owns it.
  if (!key || !tree) return call.value(tree);
  // The item still belongs to the tree, so it is copied before the tree is freed; returned
  // directly, it would dangle. A tree that is no dictionary, or lacks the key, gives null.
  plist_t item = plist_get_node_type(tree) == PLIST_DICT ? plist_dict_get_item(tree, plistStringText(key).c_str()) : nullptr;
  plist_t value = item ? plist_copy(item) : nullptr;
  plist_free(tree);
  return call.value(value);
}

int SimulatedBackend::setValue(am_device* device, plist_t domain, plist_t key, plist_t value) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  std::string detail = plistStringText(domain);
  if (key) detail += ":" + plistStringText(key);
  Call call(*m_state, "AMDeviceSetValue", State::label(d), detail);
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  // Arguments are judged before device state, so a null value on a disconnected device gives
  // kInvalidArgument, not kNotConnected.
  if (!value || !key || plist_get_node_type(key) != PLIST_STRING ||
      (domain && plist_get_node_type(domain) != PLIST_STRING))
    return call.done(kInvalidArgument);
  const int fallback = !d->attached || !d->connected ? kNotConnected : !d->inSession ? kNoSession : 0;
  const int r = State::forced(d->forced, "AMDeviceSetValue", fallback);
  if (r) return call.done(r);
  // Indexing creates the domain if it is new. copyValue derives its key through the same
  // plistStringText call, so both reach the same entry for the same domain argument.
  std::string& bytes = d->domains[plistStringText(domain)];
  // Domains are stored as bytes, so a change is a round trip: parse, set one key, write the whole
  // dictionary back.
  plist_t dict = readScripted(bytes);
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
    plist_free(dict);
    dict = plist_new_dict();
  }
  // plist_dict_set_item takes ownership of the node it is given, so a copy goes in and value stays
  // the caller's.
  plist_dict_set_item(dict, plistStringText(key).c_str(), plist_copy(value));
  bytes = scriptedBytes(dict);
  plist_free(dict);
  return call.done(0);
}

// ---------------- Backend: services ----------------

int SimulatedBackend::startService(am_device* device, plist_t name, plist_t, bool secure, uint32_t* connection) {
  zephlin::MutexLock lock(m_state->mutex);
  Device* d = m_state->device(device);
  // secure changes only the operation name, and with it the log entry and the scripted results
  // that apply.
  const char* op = secure ? "AMDeviceSecureStartService" : "AMDeviceStartService";
  const std::string service = plistStringText(name);
  Call call(*m_state, op, State::label(d), service);
  if (call.injected()) return call.code();
  if (!d) return call.done(kAMDNotFoundError);
  if (!connection || service.empty()) return call.done(kInvalidArgument);
  int r = !d->attached || !d->connected ? kNotConnected : !d->inSession ? kNoSession : 0;
  // A result scripted for the service counts only once the device state allows a start: without a
  // session, kNoSession stands. The result scripted for the operation is applied last and
  // overrides both.
  if (r == 0) r = State::forced(d->serviceResults, service, 0);
  r = State::forced(d->forced, op, r);
  if (r) return call.done(r);
  // The counter only goes up here, so the id of a closed connection is not given out again. The
  // caller's variable is written only on success.
  const uint32_t id = m_state->nextConnection++;
  Connection& k = m_state->connections[id];
  k.device = d;
  k.service = service;
  *connection = id;
  return call.done(0);
}

int SimulatedBackend::sendMessage(uint32_t connection, plist_t message, int) {
  zephlin::MutexLock lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDServiceConnectionSendMessage", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  if (!k) return call.done(kAMDNotFoundError);
  if (!message || plist_get_node_type(message) != PLIST_DICT) return call.done(kInvalidArgument);
  const int r =
      State::forced(k->device->forced, "AMDServiceConnectionSendMessage", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  // Only the installation proxy acts on a message; for other services it is accepted and dropped.
  // No reply is made here: Browse just arms the connection, and receiveMessage then hands out the
  // device's scripted replies.
  if (k->service == kInstallationProxy) {
    // The device owns its copy of the last request, so the previous one must be freed before it is
    // replaced.
    if (k->device->lastRequest) plist_free(k->device->lastRequest);
    k->device->lastRequest = plist_copy(message);
    plist_t command = plist_dict_get_item(message, "Command");
    // command still belongs to message and must not be freed. Another Browse starts again from the
    // first reply.
    if (plistStringText(command) == "Browse") {
      k->browsing = true;
      k->cursor = 0;
    }
  }
  return call.done(0);
}

int SimulatedBackend::receiveMessage(uint32_t connection, plist_t* message, int* format) {
  zephlin::MutexLock lock(m_state->mutex);
  Connection* k = m_state->connection(connection);
  Call call(*m_state, "AMDServiceConnectionReceiveMessage", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  if (!k) return call.done(kAMDNotFoundError);
  if (!message) return call.done(kInvalidArgument);
  const int r =
      State::forced(k->device->forced, "AMDServiceConnectionReceiveMessage", k->device->attached ? 0 : kNotConnected);
  if (r) return call.done(r);
  // With two scripted replies the third receive gives kNoMessage, and so do later ones until
  // another Browse resets the cursor.
  if (!k->browsing || k->cursor >= k->device->browseReplies.size()) return call.done(kNoMessage);
  // A real device's reply reaches the library as bytes through the parsing
  // gate; the scripted reply takes the same way, so what the real channel
  // refuses is refused here with the same code.
  const std::string& bytes = k->device->browseReplies[k->cursor++];
  // The cursor has already moved on, so a refused reply is used up and the next receive takes the
  // one after it.
  plistgate::Verdict verdict = plistgate::Verdict::Accepted;
  *message = readScripted(bytes, &verdict);
  // format is optional and is written only when a message was read: 200 for the binary form, 100
  // otherwise.
  if (*message && format) *format = plistgate::formOf(bytes.data(), bytes.size()) == plistgate::Form::Binary ? 200 : 100;
  return call.done(*message ? 0 : refusedAnswerResult(verdict));
}

// Ends the listener in the two steps unsubscribe uses: revoke under the mutex, wait outside it.
// Without a listener the token is 0 and both are skipped.
int SimulatedBackend::invalidateConnection(uint32_t connection) {
  uint64_t token = 0;
  {
    zephlin::MutexLock lock(m_state->mutex);
    Connection* k = m_state->connection(connection);
    Call call(*m_state, "AMDServiceConnectionInvalidate", k ? State::label(k->device) : "?", k ? k->service : "");
    if (call.injected()) return call.code();
    if (!k) return call.done(kAMDNotFoundError);
    k->open = false;
    token = k->listenToken;
    k->listenToken = 0;
    if (token) m_state->loop->revoke(token);
    call.done(0);
  }
  if (token) m_state->loop->waitFor(token);
  return 0;
}

// ---------------- Backend: recovery and DFU ----------------

uint64_t SimulatedBackend::recoveryECID(am_recovery_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMRecoveryModeDeviceGetECID", State::label(r), std::string());
  if (call.injected()) return 0;
  // With dfu set this gives 0 and dfuECID gives the number. value logs a 0 as -1.
  return call.value<uint64_t>(r && !r->dfu ? r->ecid : 0);
}

uint64_t SimulatedBackend::dfuECID(am_recovery_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMDFUModeDeviceGetECID", State::label(r), std::string());
  if (call.injected()) return 0;
  return call.value<uint64_t>(r && r->dfu ? r->ecid : 0);
}

int SimulatedBackend::recoverySetAutoBoot(am_recovery_device* device, uint8_t autoBoot) {
  zephlin::MutexLock lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  // The setting is kept only as the log's detail. to_string takes the uint8_t as an int, so 1 is
  // logged as the text "1".
  Call call(*m_state, "AMRecoveryModeDeviceSetAutoBoot", State::label(r), std::to_string(autoBoot));
  if (call.injected()) return call.code();
  if (!r) return call.done(kAMDNotFoundError);
  const int fallback = !r->attached ? kNotConnected : r->dfu ? kAMDUnsupportedError : 0;  // DFU: no boot settings
  return call.done(State::forced(r->forced, "AMRecoveryModeDeviceSetAutoBoot", fallback));
}

// Only the answer is simulated: after a success the device is still attached and in the same mode.
int SimulatedBackend::recoveryReboot(am_recovery_device* device) {
  zephlin::MutexLock lock(m_state->mutex);
  Recovery* r = m_state->recovery(device);
  Call call(*m_state, "AMRecoveryModeDeviceReboot", State::label(r), std::string());
  if (call.injected()) return call.code();
  if (!r) return call.done(kAMDNotFoundError);
  const int fallback = !r->attached ? kNotConnected : r->dfu ? kAMDUnsupportedError : 0;
  return call.done(State::forced(r->forced, "AMRecoveryModeDeviceReboot", fallback));
}

}  // namespace mobilebridge
