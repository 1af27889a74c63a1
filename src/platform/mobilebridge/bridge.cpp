// SPDX-License-Identifier: LGPL-2.1-or-later
// The bridge's functions: each forwards to the current backend, holding a
// reference to it for the duration of the call so that a backend being
// replaced is released only after its last call returns.
#include "mobilebridge/bridge.h"

#include "mobilebridge/backend.h"
#include "mobilebridge/cftype.h"

#include "connection_holds.h"
#include "installable_slot.h"

#include <zephlin/annotated_mutex.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace mobilebridge {

Backend::~Backend() = default;

int Backend::answeredFromHolds(const char*, am_device*, int result) { return result; }

namespace {

// Never destroyed: the installed backend lives until the process ends. Its
// threads may still run then, and stopping them from a static destructor,
// after other libraries may have been torn down, can hang (libusbmuxd's
// monitor thread is not joined while it waits for a missing usbmuxd). A
// backend replaced with setBackend is released normally.
zephlin::InstallableSlot<Backend>& g_backend = *new zephlin::InstallableSlot<Backend>();

zephlin::Mutex g_settingsMutex;
QString g_mobileLibPath ZEPHLIN_GUARDED_BY(g_settingsMutex);
// Every version ever set, kept so that texts handed out stay valid.
std::deque<std::string> g_itunesVersions ZEPHLIN_GUARDED_BY(g_settingsMutex){"12.6.5.3"};

}  // namespace

void setBackend(std::shared_ptr<Backend> backend) {
  // Device handles belong to the backend that gave them.
  g_backend.install(std::move(backend), [] { forgetHolds(); });
}

std::shared_ptr<Backend> currentBackend() { return g_backend.installed(); }

}  // namespace mobilebridge

using mobilebridge::currentBackend;

// Forwards `call` to the current backend, or gives `fallback` without one.
#define BRIDGE_FORWARD(fallback, call)                 \
  do {                                                 \
    const auto backend = currentBackend();             \
    if (!backend) return fallback;                     \
    return backend->call;                              \
  } while (0)

namespace {
constexpr int kNoBackend = -1;
}

int Load() {
  // The default backend unless one is installed (by the host, or by another
  // thread first).
  const auto backend = mobilebridge::g_backend.installedOr(mobilebridge::makeDefaultBackend);
  if (!backend) return 0;
  return backend->load();
}

void amSetMobileLibPath(const QString& path) {
  zephlin::MutexLock lock(mobilebridge::g_settingsMutex);
  mobilebridge::g_mobileLibPath = path;
}

QString amMobileLibPath() {
  zephlin::MutexLock lock(mobilebridge::g_settingsMutex);
  return mobilebridge::g_mobileLibPath;
}

const char* getiTunesVersion() {
  zephlin::MutexLock lock(mobilebridge::g_settingsMutex);
  return mobilebridge::g_itunesVersions.back().c_str();
}

int setiTunesVersion(const char* version) {
  if (!version) return -1;
  zephlin::MutexLock lock(mobilebridge::g_settingsMutex);
  if (mobilebridge::g_itunesVersions.back() != version) mobilebridge::g_itunesVersions.emplace_back(version);
  return 0;
}

namespace {

// A subscriber's callback behind the bridge's own, which ends the holds on a
// device that left before the subscriber hears of it: its connection went
// with it, and a caller that still holds one must not be answered from it.
struct Subscriber {
  am_device_notification_callback callback;
  void* context;
};

zephlin::Mutex g_subscribersMutex;
std::map<am_device_notification*, std::unique_ptr<Subscriber>> g_subscribers ZEPHLIN_GUARDED_BY(g_subscribersMutex);

void deliverDeviceNotification(am_device_notification_callback_info* info, void* context) {
  const Subscriber subscriber = *static_cast<Subscriber*>(context);  // may be cancelled from inside
  if (info && info->message == ADNCI_MSG_DISCONNECTED) {
    if (const auto backend = currentBackend()) mobilebridge::deviceLeft(*backend, info->device);
  }
  subscriber.callback(info, subscriber.context);
}

}  // namespace

int AMDeviceNotificationSubscribe(am_device_notification_callback callback, unsigned int, unsigned int, void* context,
                                  am_device_notification** subscription) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  if (!callback || !subscription) return backend->subscribe(callback, context, subscription);
  auto subscriber = std::make_unique<Subscriber>(Subscriber{callback, context});
  zephlin::MutexLock lock(g_subscribersMutex);
  const int result = backend->subscribe(deliverDeviceNotification, subscriber.get(), subscription);
  if (result == 0 && *subscription) g_subscribers[*subscription] = std::move(subscriber);
  else if (result == 0) subscriber.release();  // a backend that gave no handle: kept for its callbacks
  return result;
}
int AMDeviceNotificationUnsubscribe(am_device_notification* subscription) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  const int result = backend->unsubscribe(subscription);
  // No callback of the subscription runs any more (unless this is one).
  if (result == 0) {
    zephlin::MutexLock lock(g_subscribersMutex);
    g_subscribers.erase(subscription);
  }
  return result;
}
int AMRestoreRegisterForDeviceNotifications(am_restore_device_notification_callback dfuConnect,
                                            am_restore_device_notification_callback recoveryConnect,
                                            am_restore_device_notification_callback dfuDisconnect,
                                            am_restore_device_notification_callback recoveryDisconnect, unsigned int,
                                            void* context) {
  BRIDGE_FORWARD(kNoBackend, registerRestore(dfuConnect, recoveryConnect, dfuDisconnect, recoveryDisconnect, context));
}
int AMRestoreUnregisterForDeviceNotifications(void* context) { BRIDGE_FORWARD(kNoBackend, unregisterRestore(context)); }

int AMDObserveNotification(uint32_t connection, plist_t name) {
  BRIDGE_FORWARD(kNoBackend, observeNotification(connection, name));
}
int AMDListenForNotifications(uint32_t connection, am_notification_callback callback, void* context) {
  BRIDGE_FORWARD(kNoBackend, listenForNotifications(connection, callback, context));
}
int AMDPostNotification(uint32_t connection, plist_t name, plist_t userInfo) {
  BRIDGE_FORWARD(kNoBackend, postNotification(connection, name, userInfo));
}

// Connections and sessions are owned by their callers: see bridge.h.
#define BRIDGE_HOLDS(call)                  \
  do {                                      \
    const auto backend = currentBackend();  \
    if (!backend) return kNoBackend;        \
    return mobilebridge::call;              \
  } while (0)

int AMDeviceConnect(am_device* device) { BRIDGE_HOLDS(holdConnection(*backend, device)); }
int AMDeviceIsPaired(am_device* device) { BRIDGE_FORWARD(0, isPaired(device)); }
int AMDevicePair(am_device* device) { BRIDGE_FORWARD(kNoBackend, pair(device)); }
int AMDeviceValidatePairing(am_device* device) { BRIDGE_FORWARD(kNoBackend, validatePairing(device)); }
int AMDeviceStartSession(am_device* device) { BRIDGE_HOLDS(holdSession(*backend, device)); }
int AMDeviceStopSession(am_device* device) { BRIDGE_HOLDS(releaseSession(*backend, device)); }
int AMDeviceDisconnect(am_device* device) { BRIDGE_HOLDS(releaseConnection(*backend, device)); }
int AMDeviceGetInterfaceType(am_device* device) { BRIDGE_FORWARD(0, interfaceType(device)); }
plist_t AMDeviceCopyDeviceIdentifier(am_device* device) { BRIDGE_FORWARD(nullptr, copyDeviceIdentifier(device)); }

plist_t AMDeviceCopyValue(am_device* device, plist_t domain, plist_t key) {
  BRIDGE_FORWARD(nullptr, copyValue(device, domain, key));
}
int AMDeviceSetValue(am_device* device, plist_t domain, plist_t key, plist_t value) {
  BRIDGE_FORWARD(kNoBackend, setValue(device, domain, key, value));
}

int AMDeviceStartService(am_device* device, plist_t name, uint32_t* connection) {
  BRIDGE_FORWARD(kNoBackend, startService(device, name, nullptr, false, connection));
}
int AMDeviceSecureStartService(am_device* device, plist_t name, plist_t options, uint32_t* connection) {
  BRIDGE_FORWARD(kNoBackend, startService(device, name, options, true, connection));
}
int AMDServiceConnectionSendMessage(uint32_t connection, plist_t message, int format) {
  BRIDGE_FORWARD(kNoBackend, sendMessage(connection, message, format));
}
int AMDServiceConnectionReceiveMessage(uint32_t connection, plist_t* message, int* format) {
  BRIDGE_FORWARD(kNoBackend, receiveMessage(connection, message, format));
}
int AMDServiceConnectionInvalidate(uint32_t connection) {
  if (connection == 0) return 0;
  BRIDGE_FORWARD(kNoBackend, invalidateConnection(connection));
}

int AFCConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection) {
  BRIDGE_FORWARD(kNoBackend, afcConnectionOpen(serviceConnection, timeout, connection));
}
int AFCConnectionClose(AFCConnectionRef connection) { BRIDGE_FORWARD(kNoBackend, afcConnectionClose(connection)); }
int AFCDirectoryCreate(AFCConnectionRef connection, const char* path) {
  BRIDGE_FORWARD(kNoBackend, afcDirectoryCreate(connection, path));
}
int AFCDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) {
  BRIDGE_FORWARD(kNoBackend, afcDirectoryOpen(connection, path, directory));
}
int AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) {
  BRIDGE_FORWARD(kNoBackend, afcDirectoryRead(connection, directory, entry));
}
int AFCDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) {
  BRIDGE_FORWARD(kNoBackend, afcDirectoryClose(connection, directory));
}
int AFCFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) {
  BRIDGE_FORWARD(kNoBackend, afcFileInfoOpen(connection, path, info));
}
int AFCKeyValueRead(AFCDictionaryRef info, char** key, char** value) {
  BRIDGE_FORWARD(kNoBackend, afcKeyValueRead(info, key, value));
}
int AFCKeyValueClose(AFCDictionaryRef info) { BRIDGE_FORWARD(kNoBackend, afcKeyValueClose(info)); }
int AFCFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) {
  BRIDGE_FORWARD(kNoBackend, afcFileRefOpen(connection, path, mode, file));
}
int AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) {
  BRIDGE_FORWARD(kNoBackend, afcFileRefRead(connection, file, buffer, length));
}
int AFCFileRefLock(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_FORWARD(kNoBackend, afcFileRefLock(connection, file));
}
int AFCFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_FORWARD(kNoBackend, afcFileRefUnlock(connection, file));
}
int AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_FORWARD(kNoBackend, afcFileRefClose(connection, file));
}
int AFCRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) {
  BRIDGE_FORWARD(kNoBackend, afcRenamePath(connection, oldPath, newPath));
}

uint64_t AMRecoveryModeDeviceGetECID(am_recovery_device* device) { BRIDGE_FORWARD(0, recoveryECID(device)); }
uint64_t AMDFUModeDeviceGetECID(am_recovery_device* device) { BRIDGE_FORWARD(0, dfuECID(device)); }
int AMRecoveryModeDeviceSetAutoBoot(am_recovery_device* device, uint8_t autoBoot) {
  BRIDGE_FORWARD(kNoBackend, recoverySetAutoBoot(device, autoBoot));
}
int AMRecoveryModeDeviceReboot(am_recovery_device* device) { BRIDGE_FORWARD(kNoBackend, recoveryReboot(device)); }

plist_t CStr2CFString(const char* text, uint32_t encoding) {
  if (!text) return nullptr;
  if (encoding == kCFStringEncodingUTF8) return plist_new_string(text);
  const QByteArray utf8 = QString::fromLatin1(text).toUtf8();
  return plist_new_string(utf8.constData());
}

char* CFStr2CStrUtf8(plist_t string) {
  size_t length = 0;
  const char* value = plistStringBytes(string, length);
  return value ? ::strndup(value, length) : nullptr;
}

void FreeCStr(char* text) { std::free(text); }
