// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Delivery of device and recovery/DFU callbacks on one dispatch thread.
//
// The dispatch thread runs between start() and stop(): the backend starts it
// with the first subscription or registration and stops it with the last.
// Changes are queued in the order they happen and delivered one at a time.
// A new subscriber first hears of every device already present. Cancelling
// a subscription (from any thread, also from inside one of its callbacks)
// drops what is still queued for it; when the cancel returns on another
// thread, none of its callbacks is running.

#include <mobilebridge/types.h>
#include <zephlin/annotated_mutex.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace mobilebridge {
namespace imd {

enum class RestoreEvent { DfuConnect, RecoveryConnect, DfuDisconnect, RecoveryDisconnect };

class EventHub {
 public:
  EventHub();
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // `present` runs under the hub's lock and lists the devices to announce
  // to the new subscriber.
  int subscribe(am_device_notification_callback callback, void* context, am_device_notification** subscription,
                const std::function<std::vector<am_device*>()>& present);
  int unsubscribe(am_device_notification* subscription);
  int registerRestore(am_restore_device_notification_callback dfuConnect,
                      am_restore_device_notification_callback recoveryConnect,
                      am_restore_device_notification_callback dfuDisconnect,
                      am_restore_device_notification_callback recoveryDisconnect, void* context,
                      const std::function<std::vector<std::pair<am_recovery_device*, bool>>()>& present);
  int unregisterRestore(void* context);

  // Runs `change` under the hub's lock; when it gives a device, queues
  // `message` for it to every subscriber.
  void deviceChange(const std::function<am_device*()>& change, uint32_t message);
  // Runs `change` under the hub's lock; when it gives a device, queues the
  // event it chose for it to every recovery/DFU registration.
  void restoreChange(const std::function<am_recovery_device*(RestoreEvent* event)>& change);
  // Runs `task` on the dispatch thread, after what is queued now.
  void post(std::function<void()> task);

  bool hasDeviceSubscribers() const;
  bool hasRestoreSubscribers() const;

  // Starts the dispatch thread unless it runs.
  int start();
  // Stops it: queued tasks still run, no callback does. Joins the thread,
  // unless called from a callback on it (the thread then ends when that
  // callback returns).
  void stop();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  zephlin::Mutex m_threadMutex;  // start and stop; taken before the state's lock
  std::thread m_thread ZEPHLIN_GUARDED_BY(m_threadMutex);
};

}  // namespace imd
}  // namespace mobilebridge
