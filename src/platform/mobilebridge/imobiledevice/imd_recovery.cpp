// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery-mode and DFU-mode devices through libirecovery.
#include "imobiledevice_backend.h"

#include "imd_errors.h"
#include "imd_usb_watch.h"

#include <libirecovery.h>
#include <supportkit/log.h>
#include <zephlin/annotated_mutex.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

namespace mobilebridge {

RecoverySource::~RecoverySource() = default;

namespace {

// How often opening a device by its ECID is tried before giving up.
constexpr int kOpenAttempts = 3;

// libirecovery (1.0.0) runs one event thread for the process, and
// irecv_device_event_unsubscribe joins it once the last subscription is
// gone. That thread looks for its end only between sleeps of 100 ms (it
// handles events, finds no subscription left, sleeps, then ends), so the
// join takes up to 200 ms with nothing in flight. A stop therefore waits
// only for a callback under way and leaves the unsubscription, with its
// join, to a thread of its own.
//
// The subscriptions of the process are made and ended one at a time under
// `mutex`, so a start waits for a join still under way. And since
// libirecovery's destructor frees what its event thread reads, the process
// waits at exit for the joins still under way. Never destroyed: a join may
// still run as static destructors do.
struct Subscriptions {
  zephlin::Mutex mutex;  // held around libirecovery's subscribe and unsubscribe
  zephlin::Mutex joinsMutex;
  std::condition_variable joinsDone;
  int joins ZEPHLIN_GUARDED_BY(joinsMutex) = 0;  // unsubscriptions handed to threads and not yet returned
  bool waitAtExit ZEPHLIN_GUARDED_BY(joinsMutex) = false;
};

Subscriptions& subscriptions() {
  static auto* s = new Subscriptions;
  return *s;
}

void awaitJoins() {
  Subscriptions& s = subscriptions();
  zephlin::MutexLock lock(s.joinsMutex);
  s.joinsDone.wait(lock.native(), [&s]() ZEPHLIN_REQUIRES(s.joinsMutex) { return s.joins == 0; });
}

void unsubscribe(irecv_device_event_context_t context) {
  zephlin::MutexLock lock(subscriptions().mutex);
  irecv_device_event_unsubscribe(context);
}

// Unsubscribes on a thread of its own (here, when no thread can be had).
void unsubscribeLater(irecv_device_event_context_t context, std::shared_ptr<void> keepAlive) {
  Subscriptions& s = subscriptions();
  {
    zephlin::MutexLock lock(s.joinsMutex);
    if (!s.waitAtExit) s.waitAtExit = std::atexit(&awaitJoins) == 0;
    ++s.joins;
  }
  const auto join = [context, keepAlive] {
    unsubscribe(context);
    Subscriptions& s = subscriptions();
    zephlin::MutexLock lock(s.joinsMutex);
    --s.joins;
    s.joinsDone.notify_all();
  };
  try {
    std::thread(join).detach();
  } catch (...) {
    join();
  }
}

// What libirecovery's callbacks reach: the listener, until a stop clears it,
// and the count of callbacks under way. Kept alive until the unsubscription
// has returned, after which libirecovery calls nothing more.
struct Delivery {
  zephlin::Mutex mutex;
  std::condition_variable idle;
  RecoverySource::Listener listener ZEPHLIN_GUARDED_BY(mutex);  // null once stopped
  int running ZEPHLIN_GUARDED_BY(mutex) = 0;
};

// The delivery whose listener runs on this thread, if any.
thread_local const Delivery* t_delivering = nullptr;

// Devices are watched through the kernel's USB device events
// (UsbRecoveryWatch), which wake nothing while nothing changes and stop at
// once; libirecovery's own event thread is used only where those events
// cannot be had. Boot settings and reboots go through libirecovery.
class LibirecoverySource : public RecoverySource {
 public:
  ~LibirecoverySource() override { stop(); }

  int start(Listener listener) override {
    zephlin::MutexLock lock(m_mutex);
    if (m_context || m_watching) return kAMDSuccess;
    if (m_watch.start(listener) == kAMDSuccess) {
      m_watching = true;
      return kAMDSuccess;
    }
    auto delivery = std::make_shared<Delivery>();
    {
      zephlin::MutexLock hold(delivery->mutex);  // not shared yet; held for the analysis
      delivery->listener = std::move(listener);
    }
    irecv_error_t error;
    {
      zephlin::MutexLock process(subscriptions().mutex);
      error = irecv_device_event_subscribe(&m_context, &LibirecoverySource::onEvent, delivery.get());
    }
    if (error != IRECV_E_SUCCESS) {
      m_context = nullptr;
      Log("ZEPH", 0, "recovery and DFU devices cannot be watched: %s", irecv_strerror(error));
      return kAMDRecoveryError;
    }
    m_delivery = std::move(delivery);
    return kAMDSuccess;
  }

  void stop() override {
    irecv_device_event_context_t context;
    std::shared_ptr<Delivery> delivery;
    {
      zephlin::MutexLock lock(m_mutex);
      if (m_watching) {
        m_watching = false;
        m_watch.stop();
        return;
      }
      context = m_context;
      m_context = nullptr;
      delivery.swap(m_delivery);
    }
    if (!context) return;
    {
      // No callback reaches the listener from here on; one under way ends
      // first, unless it is the one stopping.
      zephlin::MutexLock lock(delivery->mutex);
      delivery->listener = nullptr;
      if (t_delivering != delivery.get())
        delivery->idle.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(delivery->mutex) { return delivery->running == 0; });
    }
    unsubscribeLater(context, std::move(delivery));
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

  static void onEvent(const irecv_device_event_t* event, void* data) {
    if (!event || !data) return;
    if (event->type != IRECV_DEVICE_ADD && event->type != IRECV_DEVICE_REMOVE) return;
    auto* delivery = static_cast<Delivery*>(data);
    const uint64_t ecid = event->device_info ? event->device_info->ecid : 0;
    const Change change = event->type == IRECV_DEVICE_ADD ? Change::Added : Change::Removed;
    Listener listener;
    {
      zephlin::MutexLock lock(delivery->mutex);
      if (!delivery->listener) return;
      listener = delivery->listener;
      ++delivery->running;
    }
    t_delivering = delivery;
    listener(change, static_cast<int>(event->mode), ecid);
    t_delivering = nullptr;
    zephlin::MutexLock lock(delivery->mutex);
    --delivery->running;
    delivery->idle.notify_all();
  }

  // Starting and stopping; taken before the process's subscription lock.
  zephlin::Mutex m_mutex ZEPHLIN_ACQUIRED_BEFORE(Subscriptions::mutex);
  imd::UsbRecoveryWatch m_watch ZEPHLIN_GUARDED_BY(m_mutex);
  bool m_watching ZEPHLIN_GUARDED_BY(m_mutex) = false;  // m_watch runs, not libirecovery's thread
  irecv_device_event_context_t m_context ZEPHLIN_GUARDED_BY(m_mutex) = nullptr;
  std::shared_ptr<Delivery> m_delivery ZEPHLIN_GUARDED_BY(m_mutex);
};

}  // namespace

std::shared_ptr<RecoverySource> makeLibirecoverySource() { return std::make_shared<LibirecoverySource>(); }

}  // namespace mobilebridge
