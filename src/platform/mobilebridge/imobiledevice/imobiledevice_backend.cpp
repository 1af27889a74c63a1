// SPDX-License-Identifier: LGPL-2.1-or-later
// The bridge backend over libimobiledevice, libusbmuxd, usbmuxd's device
// announcements read by the library itself, and libirecovery.
#include "imobiledevice_backend.h"
#include <mobilebridge/cftype.h>
#include <mobilebridge/recovery_devices.h>
#include <mobilebridge/usbmuxd_address.h>

#include "imd_afc.h"
#include "imd_channel.h"
#include "imd_device.h"
#include "imd_errors.h"
#include "imd_events.h"
#include "imd_mux_watch.h"
#include "imd_plist_values.h"
#include "imd_services.h"

#include <supportkit/log.h>
#include <usbmuxd.h>
#include <zephlin/annotated_mutex.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mobilebridge {

namespace {

using namespace imd;

// Answers the Backend interface by passing each call to the part that does the work: the device
// registry, Lockdown, the service table, the file service, the event hub or the recovery source.
// Calls on a device first turn its handle into a registry entry, and calls on a connection go by
// its number. In the other direction, the usbmuxd watch and the recovery source report changes,
// which update the registry or the recovery table inside a callback given to the hub. The threads
// start with the first subscriber that needs them and stop with the last, decided under
// m_lifeMutex.
class ImobiledeviceBackend : public Backend {
 public:
  explicit ImobiledeviceBackend(const ImobiledeviceOptions& options)
      : m_options(options),
        m_lockdown(options.label, options.lockdownTimeout),
        m_services(options.serviceTimeout),
        m_files(m_services, [this](DeviceEntry& device, const std::string& service, std::unique_ptr<Channel>* channel) {
          // Lets the file service open a channel to a device's service by the same path as
          // startService(). It captures `this`, so m_files must not outlive the backend.
          return openService(device, service, channel);
        }),
        m_hub(new EventHub()) {
    // A source given in the options is used as it is; the default is filled into the backend's own
    // copy of them.
    if (!m_options.recovery) m_options.recovery = makeLibirecoverySource();
  }

  ~ImobiledeviceBackend() override {
    // The sources go before the hub because their callbacks use it. The hub goes before the
    // members are destroyed because tasks posted to it use m_files and m_services.
    stopMux();
    stopRecovery();
    m_hub.reset();  // stops the dispatch thread
  }

  const char* name() const override { return "imobiledevice"; }

  // Only asks whether usbmuxd answers: 1 when it does, even with no device attached, and 2 when it
  // does not. The list itself is freed unread, and a failure here does not keep subscribe() from
  // being tried.
  int load() override {
    usbmuxd_device_info_t* list = nullptr;
    const int count = usbmuxd_get_device_list(&list);
    if (list) usbmuxd_device_list_free(&list);
    if (count < 0) {
      Log("ZEPH", 0, "usbmuxd is not reachable at %s (error %d); devices will be reported once it runs",
          usbmuxdAddress().text().c_str(), count);
      return 2;
    }
    Log("ZEPH", 2, "usbmuxd at %s reports %d device(s)", usbmuxdAddress().text().c_str(), count);
    return 1;
  }

  // --- notifications ---

  int subscribe(am_device_notification_callback callback, void* context,
                am_device_notification** subscription) override {
    if (!callback) return kAMDInvalidArgumentError;
    // Held from starting the threads until the subscription is entered. Otherwise an unsubscribe()
    // in between could find no subscriber and stop the threads just started.
    zephlin::MutexLock life(m_lifeMutex);
    const int result = startWith([this] { return ensureMuxSubscription(); });
    if (result != kAMDSuccess) return result;
    // The list is for a subscriber that comes while the watch already runs: devices that arrived
    // earlier cause no new event.
    return m_hub->subscribe(callback, context, subscription, [this] {
      std::vector<am_device*> present;
      for (const auto& entry : m_devices.presentDevices()) present.push_back(entry->handle());
      return present;
    });
  }

  // The last subscription cancelled stops the usbmuxd watch, and with the
  // last registration the dispatch thread.
  int unsubscribe(am_device_notification* subscription) override {
    // The subscription is taken out before the check, so that stopIdleThreads() no longer counts
    // it. The check runs whatever the hub answers.
    const int result = m_hub->unsubscribe(subscription);
    zephlin::MutexLock life(m_lifeMutex);
    stopIdleThreads();
    return result;
  }

  int registerRestore(am_restore_device_notification_callback dfuConnect,
                      am_restore_device_notification_callback recoveryConnect,
                      am_restore_device_notification_callback dfuDisconnect,
                      am_restore_device_notification_callback recoveryDisconnect, void* context) override {
    // Held across both steps for the same reason as in subscribe().
    zephlin::MutexLock life(m_lifeMutex);
    const int result = startWith([this] { return ensureRecovery(); });
    if (result != kAMDSuccess) return result;
    return m_hub->registerRestore(dfuConnect, recoveryConnect, dfuDisconnect, recoveryDisconnect, context, [this] {
      std::vector<std::pair<am_recovery_device*, bool>> present;
      // The flag beside each handle is true for a DFU device and false for one in recovery mode.
      for (const auto& entry : m_recovery.presentEntries())
        present.emplace_back(entry.device, entry.kind == RecoveryDeviceTable::Kind::Dfu);
      return present;
    });
  }

  // The last registration cancelled stops the recovery source.
  int unregisterRestore(void* context) override {
    // A registration is cancelled by its `context` alone, not by its callbacks.
    const int result = m_hub->unregisterRestore(context);
    zephlin::MutexLock life(m_lifeMutex);
    stopIdleThreads();
    return result;
  }

  int observeNotification(uint32_t connection, plist_t name) override {
    std::string text;
    if (!textOf(name, &text)) return kAMDInvalidArgumentError;
    return m_services.observe(connection, text.c_str());
  }

  // A null callback silences a listener that is running without ending it, and a later call can
  // give it another. The callback runs on the connection's listener thread.
  int listenForNotifications(uint32_t connection, am_notification_callback callback, void* context) override {
    return m_services.listen(connection, callback, context);
  }

  int postNotification(uint32_t connection, plist_t name, plist_t userInfo) override {
    std::string text;
    if (!textOf(name, &text)) return kAMDInvalidArgumentError;
    // `userInfo` goes along only when it is a dictionary; anything else is left out and the
    // notification is posted without it.
    return m_services.post(connection, text.c_str(), userInfo);
  }

  // --- connection ---

  int connect(am_device* device) override { return onDevice(device, &Lockdown::connect); }
  int isPaired(am_device* device) override {
    auto entry = m_devices.find(device);
    // An unknown device gives 0, "not paired", rather than an error code.
    return entry ? m_lockdown.isPaired(*entry) : 0;
  }
  int pair(am_device* device) override { return onDevice(device, &Lockdown::pair); }
  int validatePairing(am_device* device) override { return onDevice(device, &Lockdown::validatePairing); }
  int startSession(am_device* device) override { return onDevice(device, &Lockdown::startSession); }
  int stopSession(am_device* device) override { return onDevice(device, &Lockdown::stopSession); }
  int disconnect(am_device* device) override { return onDevice(device, &Lockdown::disconnect); }

  int interfaceType(am_device* device) override {
    auto entry = m_devices.find(device);
    return entry ? entry->connectionType : 0;
  }

  // Makes a new string node for the caller, or null for an unknown device.
  plist_t copyDeviceIdentifier(am_device* device) override {
    auto entry = m_devices.find(device);
    return entry ? plist_new_string(entry->udid.c_str()) : nullptr;
  }

  // --- values ---

  plist_t copyValue(am_device* device, plist_t domain, plist_t key) override {
    auto entry = m_devices.find(device);
    if (!entry) return nullptr;
    std::string domainText, keyText;
    // A null domain or key is allowed and is passed on as null, not as an empty string; only one
    // that is given but is no text ends the call. setValue() keeps the same rule.
    if (domain && !textOf(domain, &domainText)) return nullptr;
    if (key && !textOf(key, &keyText)) return nullptr;
    return m_lockdown.copyValue(*entry, domain ? domainText.c_str() : nullptr, key ? keyText.c_str() : nullptr);
  }

  // Differs from copyValue() in telling the failures apart: an unknown device gives
  // kAMDNotFoundError, a domain or key that is no text kAMDInvalidArgumentError.
  int setValue(am_device* device, plist_t domain, plist_t key, plist_t value) override {
    auto entry = m_devices.find(device);
    if (!entry) return kAMDNotFoundError;
    std::string domainText, keyText;
    if (domain && !textOf(domain, &domainText)) return kAMDInvalidArgumentError;
    if (key && !textOf(key, &keyText)) return kAMDInvalidArgumentError;
    return m_lockdown.setValue(*entry, domain ? domainText.c_str() : nullptr, key ? keyText.c_str() : nullptr,
                               value);
  }

  // --- services ---

  int startService(am_device* device, plist_t name, plist_t options, bool secure, uint32_t* connection) override {
    (void)options;  // no option changes how lockdown starts a service here
    (void)secure;   // the device itself says whether the service wants SSL
    if (!connection) return kAMDInvalidArgumentError;
    auto entry = m_devices.find(device);
    if (!entry) return kAMDNotFoundError;
    std::string service;
    // Checked before the device is asked, so a wrong or empty name starts nothing on it.
    if (!textOf(name, &service) || service.empty()) return kAMDInvalidArgumentError;
    std::unique_ptr<Channel> channel;
    // On failure no number is handed out and `*connection` keeps its old value. On success the
    // table takes over the channel together with a share of the device entry, and the number it
    // gives is not zero.
    const int result = openService(*entry, service, &channel);
    if (result != kAMDSuccess) return result;
    *connection = m_services.add(entry, service, std::move(channel));
    return kAMDSuccess;
  }

  // Asks lockdown to start `service` and connects to its port.
  int openService(DeviceEntry& device, const std::string& service, std::unique_ptr<Channel>* channel) {
    uint16_t port = 0;
    bool ssl = false;
    // lockdown's answer supplies both the port and whether the service wants SSL, so this must
    // come before the channel is opened.
    int result = m_lockdown.startService(device, service.c_str(), &port, &ssl);
    if (result != kAMDSuccess) return result;
    // Uses the entry's own connection type, so a device known by its network connection is reached
    // that way and not over USB.
    result = Channel::open(device.udid, device.connectionType, port, ssl, m_options.serviceTimeout, channel);
    if (result != kAMDSuccess)
      Log("ZEPH", 1, "service %s of %s could not be reached: %s", service.c_str(), device.udid.c_str(),
          describeResult(result));
    return result;
  }

  // `format` must be 100 or 200; another value gives kAMDInvalidArgumentError. A connection taken
  // by the file service refuses messages with kAMDNotConnectedError.
  int sendMessage(uint32_t connection, plist_t message, int format) override {
    return m_services.sendMessage(connection, message, format);
  }
  // `*message` is set to null before the connection is looked up, so an unknown number leaves no
  // stale pointer.
  int receiveMessage(uint32_t connection, plist_t* message, int* format) override {
    return m_services.receiveMessage(connection, message, format);
  }
  // The number stops working first, then the channel is shut down and the listener joined. The
  // call therefore waits for a notification callback that is running, unless it is made from that
  // callback itself.
  int invalidateConnection(uint32_t connection) override { return m_services.invalidate(connection); }

  // --- file service ---

  int afcConnectionOpen(uint32_t serviceConnection, unsigned int timeout, AFCConnectionRef* connection) override {
    return m_files.open(serviceConnection, timeout, connection);
  }
  int afcConnectionClose(AFCConnectionRef connection) override { return m_files.close(connection); }
  int afcDirectoryCreate(AFCConnectionRef connection, const char* path) override {
    return m_files.makeDirectory(connection, path);
  }
  int afcDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) override {
    return m_files.openDirectory(connection, path, directory);
  }
  int afcDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) override {
    return m_files.readDirectory(connection, directory, entry);
  }
  int afcDirectoryClose(AFCConnectionRef connection, AFCDirectoryRef directory) override {
    return m_files.closeDirectory(connection, directory);
  }
  int afcFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) override {
    return m_files.openInfo(connection, path, info);
  }
  int afcKeyValueRead(AFCDictionaryRef info, char** key, char** value) override {
    return m_files.readInfo(info, key, value);
  }
  int afcKeyValueClose(AFCDictionaryRef info) override { return m_files.closeInfo(info); }
  int afcFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) override {
    return m_files.openFile(connection, path, mode, file);
  }
  int afcFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) override {
    return m_files.readFile(connection, file, buffer, length);
  }
  int afcFileRefLock(AFCConnectionRef connection, AFCFileRef file) override {
    return m_files.lockFile(connection, file, true);
  }
  int afcFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) override {
    return m_files.lockFile(connection, file, false);
  }
  int afcFileRefClose(AFCConnectionRef connection, AFCFileRef file) override {
    return m_files.closeFile(connection, file);
  }
  int afcRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) override {
    return m_files.rename(connection, oldPath, newPath);
  }

  // --- recovery and DFU ---

  uint64_t recoveryECID(am_recovery_device* device) override { return ecidOf(device); }
  // The same lookup as recoveryECID(): the device's mode is not checked.
  uint64_t dfuECID(am_recovery_device* device) override { return ecidOf(device); }

  int recoverySetAutoBoot(am_recovery_device* device, uint8_t autoBoot) override {
    uint64_t ecid = 0;
    const int result = recoveryTarget(device, &ecid);
    // Any value of `autoBoot` other than 0 turns it on. The source knows devices by ECID, not by
    // handle, hence the lookup before.
    return result != kAMDSuccess ? result : m_options.recovery->setAutoBoot(ecid, autoBoot != 0);
  }

  int recoveryReboot(am_recovery_device* device) override {
    uint64_t ecid = 0;
    const int result = recoveryTarget(device, &ecid);
    // recoveryTarget() refuses a DFU device, so the source is asked to reboot only one recorded in
    // recovery mode.
    return result != kAMDSuccess ? result : m_options.recovery->reboot(ecid);
  }

 private:
  // The common path of the plain Lockdown calls. `entry` shares ownership, so the device entry
  // lasts through the operation even if the device departs meanwhile.
  int onDevice(am_device* device, int (Lockdown::*operation)(DeviceEntry&)) {
    auto entry = m_devices.find(device);
    return entry ? (m_lockdown.*operation)(*entry) : kAMDNotFoundError;
  }

  // With m_lifeMutex held: starts the dispatch thread and then the event
  // source `ensure` starts; what a failure leaves running is stopped.
  template <typename Ensure>
  int startWith(Ensure ensure) ZEPHLIN_REQUIRES(m_lifeMutex) {
    // The dispatch thread comes first, so that it runs before the source can report anything.
    int result = m_hub->start();
    if (result == kAMDSuccess) result = ensure();
    // Stops only what has no subscriber: if the usbmuxd watch fails while a restore registration
    // exists, the hub and the recovery source go on.
    if (result != kAMDSuccess) stopIdleThreads();
    return result;
  }

  // Does nothing when the watch already runs. start() is called with m_muxMutex held, so
  // onMuxEvent() must not take that lock.
  int ensureMuxSubscription() {
    zephlin::MutexLock lock(m_muxMutex);
    if (m_mux) return kAMDSuccess;
    auto watch = std::make_unique<MuxWatch>(usbmuxdAddress());
    const int result =
        watch->start([this](MuxChange change, const MuxDevice& device) { onMuxEvent(change, device); });
    if (result != kAMDSuccess) {
      Log("ZEPH", 0, "device notifications could not start: %s", describeResult(result));
      return result;
    }
    // Kept only after a successful start; a failed watch is destroyed and the next subscriber
    // tries again.
    m_mux = std::move(watch);
    return kAMDSuccess;
  }

  // On the usbmuxd watch's thread, or on the thread that stops it: no
  // logging, no waiting, only the registry, the queue and the wake of a
  // departed device's lockdown connection.
  void onMuxEvent(MuxChange change, const MuxDevice& info) {
    const std::string& udid = info.udid;
    // Without an identifier the registry has nothing to file the device under.
    if (udid.empty()) return;
    // The type is part of the device's key together with the udid: attach, detach and the lookup
    // of a paired device all take both.
    const int type = info.network ? 2 : 1;
    if (change == MuxChange::Added) {
      // The registry is changed inside the hub's callback, so the change and its event are made as
      // one step. A null handle means there is nothing to report, as when attach() finds the
      // device already there.
      m_hub->deviceChange(
          [&]() -> am_device* {
            bool arrived = false;
            auto entry = m_devices.attach(udid, type, info.handle, &arrived);
            return arrived ? entry->handle() : nullptr;
          },
          ADNCI_MSG_CONNECTED);
    } else if (change == MuxChange::Removed) {
      // Declared outside the callback, because the entry is still needed after the hub has taken
      // the event.
      std::shared_ptr<DeviceEntry> gone;
      m_hub->deviceChange(
          [&]() -> am_device* {
            gone = m_devices.detach(udid, type);
            return gone ? gone->handle() : nullptr;
          },
          ADNCI_MSG_DISCONNECTED);
      if (gone) {
        // A call waiting on its lockdown connection fails now. So it is
        // when the backend stops: the watch reports every device gone.
        gone->shutLockdown();
        // The service table only compares this address and does not follow it. An open connection
        // holds its device entry, so the address cannot pass to another device while a connection
        // still matches it.
        const DeviceEntry* key = gone.get();
        // Closing a connection joins its listener and may wait for a callback, so it is left to
        // the dispatch thread. The file service lets go before the connections under it are
        // closed.
        m_hub->post([this, key] {
          m_files.closeDevice(key);
          m_services.closeDevice(key);
        });
      }
    } else if (change == MuxChange::Paired) {
      // usbmuxd saved a pair record for the device: after the user tapped
      // "Trust" (usbmuxd's own pairing), or after any client paired it.
      m_hub->deviceChange(
          [&]() -> am_device* {
            // Only looks the device up: a pairing changes nothing in the registry, and one for a
            // device that is not present is not reported.
            auto entry = m_devices.findPresent(udid, type);
            return entry ? entry->handle() : nullptr;
          },
          ADNCI_MSG_PAIRED);
    }
  }

  // With m_lifeMutex held: stops what no subscriber needs any more. The mux
  // watch goes first: its departures queue the closing of connections, which
  // the dispatch thread still runs as it stops.
  void stopIdleThreads() ZEPHLIN_REQUIRES(m_lifeMutex) {
    // Each source depends on its own kind of subscriber, the hub on both: with the last device
    // subscription gone but a restore registration left, only the usbmuxd watch stops.
    if (!m_hub->hasDeviceSubscribers()) stopMux();
    if (!m_hub->hasRestoreSubscribers()) stopRecovery();
    if (!m_hub->hasDeviceSubscribers() && !m_hub->hasRestoreSubscribers()) m_hub->stop();
  }

  void stopMux() {
    std::unique_ptr<MuxWatch> mux;
    {
      zephlin::MutexLock lock(m_muxMutex);
      // Taken out under the lock and stopped without it, so the lock is not held while the last
      // departures are reported and the thread is joined. A second call finds nothing to stop.
      mux.swap(m_mux);
    }
    // Reports every device gone (onMuxEvent) and joins the watch's thread:
    // no mux callback runs after this.
    if (mux) mux->stop();
  }

  void stopRecovery() {
    bool started;
    {
      zephlin::MutexLock lock(m_recoveryMutex);
      // The flag is read and cleared in one step, so of two callers only one stops the source.
      started = m_recoveryStarted;
      m_recoveryStarted = false;
    }
    if (started) m_options.recovery->stop();  // no recovery callback runs after this
  }

  int ensureRecovery() {
    // Held through the whole start, so two callers cannot both start the source. The flag has its
    // own lock, held only briefly, and start() runs outside it.
    zephlin::MutexLock lock(m_recoveryStartMutex);
    {
      zephlin::MutexLock state(m_recoveryMutex);
      if (m_recoveryStarted) return kAMDSuccess;
    }
    const int result = m_options.recovery->start(
        [this](RecoverySource::Change change, int mode, uint64_t ecid) { onRecoveryEvent(change, mode, ecid); });
    if (result != kAMDSuccess) {
      Log("ZEPH", 0, "recovery and DFU notifications could not start: %s", describeResult(result));
      return result;
    }
    zephlin::MutexLock state(m_recoveryMutex);
    // Set only after success, so that a failed start can be repeated and stopRecovery() does not
    // stop a source that never ran.
    m_recoveryStarted = true;
    return kAMDSuccess;
  }

  // On the recovery source's thread. libirecovery 1.0.0 reports a removal
  // with mode 0; the table resolves it by ECID to the mode of the arrival.
  void onRecoveryEvent(RecoverySource::Change change, int mode, uint64_t ecid) {
    const bool added = change == RecoverySource::Change::Added;
    // Only arrivals are checked: a removal may carry mode 0, which says nothing about the device.
    if (added && !RecoveryDeviceTable::kindOfMode(mode, nullptr)) {
      Log("ZEPH", 2, "device in unknown mode 0x%x ignored", static_cast<unsigned>(mode));
      return;
    }
    m_hub->restoreChange([&](RestoreEvent* event) -> am_recovery_device* {
      const auto entry = added ? m_recovery.arrived(ecid, mode) : m_recovery.removed(ecid, mode);
      // The event follows the kind in the table's entry, not `mode`: a device that arrived as
      // 0x1227 and is removed with mode 0 still gives DfuDisconnect.
      const bool dfu = entry.kind == RecoveryDeviceTable::Kind::Dfu;
      *event = added ? (dfu ? RestoreEvent::DfuConnect : RestoreEvent::RecoveryConnect)
                     : (dfu ? RestoreEvent::DfuDisconnect : RestoreEvent::RecoveryDisconnect);
      return entry.device;
    });
  }

  uint64_t ecidOf(am_recovery_device* device) {
    RecoveryDeviceTable::Entry entry;
    // `present` is not looked at, unlike in recoveryTarget(), so a handle the table still knows
    // gives its ECID after the device has left.
    return m_recovery.find(device, &entry) ? entry.ecid : 0;
  }

  // Turns a handle into the ECID a command needs and refuses in a fixed order: unknown handle,
  // device gone, device in DFU mode. `*ecid` is written only on success.
  int recoveryTarget(am_recovery_device* device, uint64_t* ecid) {
    RecoveryDeviceTable::Entry entry;
    if (!m_recovery.find(device, &entry)) return kAMDNotFoundError;
    if (!entry.present) return kAMDNotConnectedError;
    if (entry.kind == RecoveryDeviceTable::Kind::Dfu) return kAMDUnsupportedError;  // a DFU device has no boot settings
    *ecid = entry.ecid;
    return kAMDSuccess;
  }

  ImobiledeviceOptions m_options;
  DeviceRegistry m_devices;
  Lockdown m_lockdown;
  // Must stay declared before m_files, whose constructor is given it; members are destroyed in
  // reverse, so it also outlives the file service.
  ServiceTable m_services;
  FileService m_files;
  // Held by pointer so that the destructor can end it ahead of the other members.
  std::unique_ptr<EventHub> m_hub;

  // Lock order: m_lifeMutex, then the hub's own locks or m_muxMutex, or
  // m_recoveryStartMutex and then m_recoveryMutex.
  zephlin::Mutex m_lifeMutex;  // starting and stopping the threads
  zephlin::Mutex m_muxMutex ZEPHLIN_ACQUIRED_AFTER(m_lifeMutex);
  // Null while no watch runs.
  std::unique_ptr<MuxWatch> m_mux ZEPHLIN_GUARDED_BY(m_muxMutex);

  zephlin::Mutex m_recoveryStartMutex ZEPHLIN_ACQUIRED_AFTER(m_lifeMutex);  // serialises starting the source
  zephlin::Mutex m_recoveryMutex ZEPHLIN_ACQUIRED_AFTER(m_recoveryStartMutex);  // the started flag
  // True from a successful start of the source until stopRecovery() clears it.
  bool m_recoveryStarted ZEPHLIN_GUARDED_BY(m_recoveryMutex) = false;
  RecoveryDeviceTable m_recovery;
};

}  // namespace

std::shared_ptr<Backend> makeImobiledeviceBackend() { return makeImobiledeviceBackend(ImobiledeviceOptions()); }

std::shared_ptr<Backend> makeImobiledeviceBackend(const ImobiledeviceOptions& options) {
  // No exception reaches the caller; a failed construction gives null, which must be checked for.
  try {
    return std::make_shared<ImobiledeviceBackend>(options);
  } catch (...) {
    return nullptr;  // a thread or memory could not be had
  }
}

}  // namespace mobilebridge
