// SPDX-License-Identifier: LGPL-2.1-or-later
// The bridge's functions: each forwards to the current backend, holding a
// reference to it for the duration of the call so that a backend being
// replaced is released only after its last call returns.
#include "mobilebridge/bridge.h"

#include "mobilebridge/backend.h"
#include "mobilebridge/cftype.h"

#include "connection_holds.h"
#include "given_handles.h"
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
// after other libraries may have been torn down, can hang. A backend
// replaced with setBackend is released normally.
zephlin::InstallableSlot<Backend>& g_backend = *new zephlin::InstallableSlot<Backend>();

zephlin::Mutex g_settingsMutex;
QString g_mobileLibPath ZEPHLIN_GUARDED_BY(g_settingsMutex);
// Every version ever set, kept so that texts handed out stay valid.
std::deque<std::string> g_itunesVersions ZEPHLIN_GUARDED_BY(g_settingsMutex){"12.6.5.3"};

}  // namespace

void setBackend(std::shared_ptr<Backend> backend) {
  // Device handles belong to the backend that gave them.
  g_backend.install(std::move(backend), [] {
    forgetHolds();
    forgetGivenHandles();
  });
}

std::shared_ptr<Backend> currentBackend() { return g_backend.installed(); }

void adoptFileConnection(const Backend& backend, AFCConnectionRef connection, am_device* device) {
  const auto current = currentBackend();
  if (connection && current.get() == &backend) fileConnectionAdopted(connection, device);
}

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

// Like BRIDGE_FORWARD, after `check`: what does not depend on the backend
// (a connection never handed out or whose device left, a device without its
// connection or session) is answered here, the same whatever the backend,
// before the backend is asked.
#define BRIDGE_CHECKED(check, call)                 \
  do {                                              \
    const auto backend = currentBackend();          \
    if (!backend) return kNoBackend;                \
    if (const int refused = check) return refused;  \
    return backend->call;                           \
  } while (0)
#define BRIDGE_ON_CONNECTION(connection, call) BRIDGE_CHECKED(mobilebridge::checkConnection(connection), call)
#define BRIDGE_ON_FILES(connection, call) BRIDGE_CHECKED(mobilebridge::checkFileConnection(connection), call)
#define BRIDGE_CONNECTED(device, call) BRIDGE_CHECKED(mobilebridge::checkConnected(device, false), call)
#define BRIDGE_IN_SESSION(device, call) BRIDGE_CHECKED(mobilebridge::checkConnected(device, true), call)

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
  if (info && info->message == ADNCI_MSG_CONNECTED) mobilebridge::deviceArrived(info->device);
  if (info && info->message == ADNCI_MSG_DISCONNECTED) {
    mobilebridge::givenHandlesLeft(info->device);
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
  BRIDGE_ON_CONNECTION(connection, observeNotification(connection, name));
}
int AMDListenForNotifications(uint32_t connection, am_notification_callback callback, void* context) {
  BRIDGE_ON_CONNECTION(connection, listenForNotifications(connection, callback, context));
}
int AMDPostNotification(uint32_t connection, plist_t name, plist_t userInfo) {
  BRIDGE_ON_CONNECTION(connection, postNotification(connection, name, userInfo));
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
int AMDevicePair(am_device* device) { BRIDGE_CONNECTED(device, pair(device)); }
int AMDeviceValidatePairing(am_device* device) { BRIDGE_CONNECTED(device, validatePairing(device)); }
int AMDeviceStartSession(am_device* device) { BRIDGE_HOLDS(holdSession(*backend, device)); }
int AMDeviceStopSession(am_device* device) { BRIDGE_HOLDS(releaseSession(*backend, device)); }
int AMDeviceDisconnect(am_device* device) { BRIDGE_HOLDS(releaseConnection(*backend, device)); }
int AMDeviceGetInterfaceType(am_device* device) { BRIDGE_FORWARD(0, interfaceType(device)); }
plist_t AMDeviceCopyDeviceIdentifier(am_device* device) { BRIDGE_FORWARD(nullptr, copyDeviceIdentifier(device)); }

plist_t AMDeviceCopyValue(am_device* device, plist_t domain, plist_t key) {
  BRIDGE_FORWARD(nullptr, copyValue(device, domain, key));
}
int AMDeviceSetValue(am_device* device, plist_t domain, plist_t key, plist_t value) {
  BRIDGE_IN_SESSION(device, setValue(device, domain, key, value));
}

namespace {
int startService(am_device* device, plist_t name, plist_t options, bool secure, uint32_t* connection) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  if (const int refused = mobilebridge::checkConnected(device, true)) return refused;
  const int result = backend->startService(device, name, options, secure, connection);
  if (result == kAMDSuccess && connection) mobilebridge::connectionGiven(*connection, device);
  return result;
}
}  // namespace

int AMDeviceStartService(am_device* device, plist_t name, uint32_t* connection) {
  return startService(device, name, nullptr, false, connection);
}
int AMDeviceSecureStartService(am_device* device, plist_t name, plist_t options, uint32_t* connection) {
  return startService(device, name, options, true, connection);
}
int AMDServiceConnectionSendMessage(uint32_t connection, plist_t message, int format) {
  BRIDGE_ON_CONNECTION(connection, sendMessage(connection, message, format));
}
int AMDServiceConnectionReceiveMessage(uint32_t connection, plist_t* message, int* format) {
  if (message) *message = nullptr;  // nothing received, whoever answers
  BRIDGE_ON_CONNECTION(connection, receiveMessage(connection, message, format));
}
int AMDServiceConnectionInvalidate(uint32_t connection) {
  if (connection == 0) return 0;
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  const int given = mobilebridge::checkConnection(connection);
  if (given == kAMDNotFoundError) return given;
  const int result = backend->invalidateConnection(connection);
  mobilebridge::connectionTaken(connection);
  // One whose device left, or that the file service owns, is closed now,
  // whatever the backend still held.
  return given == kAMDNotConnectedError ? kAMDSuccess : result;
}

int AFCConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  if (const int refused = mobilebridge::checkConnectionForFiles(serviceConnection)) return refused;
  const int result = backend->afcConnectionOpen(serviceConnection, timeout, connection);
  if (result == kAMDSuccess && connection) mobilebridge::fileConnectionGiven(*connection, serviceConnection);
  return result;
}
int AFCConnectionClose(AFCConnectionRef connection) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  const int given = mobilebridge::checkFileConnection(connection);
  if (given == kAMDNotFoundError) return given;
  const int result = backend->afcConnectionClose(connection);
  mobilebridge::fileConnectionTaken(connection);
  return given == kAMDNotConnectedError ? kAMDSuccess : result;
}
int AFCDirectoryCreate(AFCConnectionRef connection, const char* path) {
  BRIDGE_ON_FILES(connection, afcDirectoryCreate(connection, path));
}
namespace {

using mobilebridge::Listing;

// Opens a listing on a file-service connection: `open` runs on the backend
// once the connection is checked; a listing it gives is one handed out.
template <typename Handle, typename Open>
int openListing(AFCConnectionRef connection, Handle* listing, Listing kind, Open open) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  if (const int refused = mobilebridge::checkFileConnection(connection)) return refused;
  const int result = open(*backend);
  if (result == kAMDSuccess && listing && *listing) mobilebridge::listingGiven(*listing, kind);
  return result;
}

// Closes a listing handed out; the bridge takes it back whatever the backend says.
template <typename Close>
int closeListing(const void* listing, Listing kind, Close close) {
  const auto backend = currentBackend();
  if (!backend) return kNoBackend;
  if (const int refused = mobilebridge::checkListing(listing, kind)) return refused;
  const int result = close(*backend);
  mobilebridge::listingTaken(listing);
  return result;
}

// A directory read needs its connection and the directory.
int checkDirectory(AFCConnectionRef connection, AFCDirectoryRef directory) {
  const int refused = mobilebridge::checkFileConnection(connection);
  return refused ? refused : mobilebridge::checkListing(directory, Listing::Directory);
}

}  // namespace

int AFCDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) {
  return openListing(connection, directory, Listing::Directory, [&](mobilebridge::Backend& backend) {
    return backend.afcDirectoryOpen(connection, path, directory);
  });
}
int AFCDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) {
  BRIDGE_CHECKED(checkDirectory(connection, directory), afcDirectoryRead(connection, directory, entry));
}
int AFCDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) {
  return closeListing(directory, Listing::Directory, [&](mobilebridge::Backend& backend) {
    return backend.afcDirectoryClose(connection, directory);
  });
}
int AFCFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) {
  return openListing(connection, info, Listing::FileInfo, [&](mobilebridge::Backend& backend) {
    return backend.afcFileInfoOpen(connection, path, info);
  });
}
int AFCKeyValueRead(AFCDictionaryRef info, char** key, char** value) {
  BRIDGE_CHECKED(mobilebridge::checkListing(info, Listing::FileInfo), afcKeyValueRead(info, key, value));
}
int AFCKeyValueClose(AFCDictionaryRef info) {
  return closeListing(info, Listing::FileInfo, [&](mobilebridge::Backend& backend) { return backend.afcKeyValueClose(info); });
}
int AFCFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) {
  BRIDGE_ON_FILES(connection, afcFileRefOpen(connection, path, mode, file));
}
int AFCFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) {
  BRIDGE_ON_FILES(connection, afcFileRefRead(connection, file, buffer, length));
}
int AFCFileRefLock(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_ON_FILES(connection, afcFileRefLock(connection, file));
}
int AFCFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_ON_FILES(connection, afcFileRefUnlock(connection, file));
}
int AFCFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  BRIDGE_ON_FILES(connection, afcFileRefClose(connection, file));
}
int AFCRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) {
  BRIDGE_ON_FILES(connection, afcRenamePath(connection, oldPath, newPath));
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
