// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery-mode and DFU-mode devices through libirecovery.
#include "imobiledevice_backend.h"

#include "imd_errors.h"

#include <libirecovery.h>
#include <supportkit/log.h>

#include <mutex>

namespace mobilebridge {

RecoverySource::~RecoverySource() = default;

namespace {

// How often opening a device by its ECID is tried before giving up.
constexpr int kOpenAttempts = 3;

class LibirecoverySource : public RecoverySource {
 public:
  ~LibirecoverySource() override { stop(); }

  int start(Listener listener) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_context) return kAMDSuccess;
    m_listener = std::move(listener);
    const irecv_error_t error = irecv_device_event_subscribe(&m_context, &LibirecoverySource::onEvent, this);
    if (error != IRECV_E_SUCCESS) {
      m_context = nullptr;
      Log("ZEPH", 0, "recovery and DFU devices cannot be watched: %s", irecv_strerror(error));
      return kAMDRecoveryError;
    }
    return kAMDSuccess;
  }

  void stop() override {
    irecv_device_event_context_t context;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      context = m_context;
      m_context = nullptr;
    }
    // Joins libirecovery's event thread: no callback runs after this.
    if (context) irecv_device_event_unsubscribe(context);
  }

  int setAutoBoot(uint64_t ecid, bool enabled) override {
    irecv_client_t client = nullptr;
    int result = open(ecid, &client);
    if (result != kAMDSuccess) return result;
    if (irecv_setenv(client, "auto-boot", enabled ? "true" : "false") != IRECV_E_SUCCESS ||
        irecv_saveenv(client) != IRECV_E_SUCCESS)
      result = kAMDRecoveryError;
    irecv_close(client);
    return result;
  }

  int reboot(uint64_t ecid) override {
    irecv_client_t client = nullptr;
    int result = open(ecid, &client);
    if (result != kAMDSuccess) return result;
    if (irecv_reboot(client) != IRECV_E_SUCCESS) result = kAMDRecoveryError;
    irecv_close(client);
    return result;
  }

 private:
  static int open(uint64_t ecid, irecv_client_t* client) {
    const irecv_error_t error = irecv_open_with_ecid_and_attempts(client, ecid, kOpenAttempts);
    if (error == IRECV_E_SUCCESS && *client) return kAMDSuccess;
    *client = nullptr;
    return error == IRECV_E_NO_DEVICE ? kAMDNotConnectedError : kAMDRecoveryError;
  }

  static void onEvent(const irecv_device_event_t* event, void* self) {
    if (!event || !self) return;
    auto* source = static_cast<LibirecoverySource*>(self);
    const uint64_t ecid = event->device_info ? event->device_info->ecid : 0;
    const Change change = event->type == IRECV_DEVICE_ADD ? Change::Added : Change::Removed;
    if (event->type != IRECV_DEVICE_ADD && event->type != IRECV_DEVICE_REMOVE) return;
    Listener listener;
    {
      std::lock_guard<std::mutex> lock(source->m_mutex);
      listener = source->m_listener;
    }
    if (listener) listener(change, static_cast<int>(event->mode), ecid);
  }

  std::mutex m_mutex;
  irecv_device_event_context_t m_context = nullptr;
  Listener m_listener;
};

}  // namespace

std::shared_ptr<RecoverySource> makeLibirecoverySource() { return std::make_shared<LibirecoverySource>(); }

}  // namespace mobilebridge
