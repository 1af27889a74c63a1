// SPDX-License-Identifier: LGPL-2.1-or-later
// The dispatch thread of device and recovery/DFU callbacks.
#include "imd_events.h"

#include "imd_errors.h"

#include <algorithm>

namespace mobilebridge {
namespace imd {

namespace {

// The subscription handle given to the subscriber; only its address matters.
struct SubscriptionToken {
  uint64_t id;
};

}  // namespace

struct EventHub::State {
  struct DeviceSubscriber {
    uint64_t id;
    std::unique_ptr<SubscriptionToken> token;
    am_device_notification_callback callback;
    void* context;
  };
  struct RestoreSubscriber {
    uint64_t id;
    am_restore_device_notification_callback callbacks[4];
    void* context;
  };
  struct Item {
    enum Kind { Device, Restore, Task };
    explicit Item(Kind k) : kind(k) {}
    Kind kind;
    uint64_t subscriber = 0;
    am_device* device = nullptr;
    uint32_t message = 0;
    am_recovery_device* recovery = nullptr;
    RestoreEvent event = RestoreEvent::DfuConnect;
    std::function<void()> task;
  };

  mutable zephlin::Mutex mutex ZEPHLIN_ACQUIRED_AFTER(EventHub::m_threadMutex);
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Item> queue ZEPHLIN_GUARDED_BY(mutex);
  std::vector<DeviceSubscriber> devices ZEPHLIN_GUARDED_BY(mutex);
  std::vector<RestoreSubscriber> restores ZEPHLIN_GUARDED_BY(mutex);
  uint64_t nextId ZEPHLIN_GUARDED_BY(mutex) = 1;
  uint64_t running ZEPHLIN_GUARDED_BY(mutex) = 0;  // the subscriber whose callback runs now
  bool stopping ZEPHLIN_GUARDED_BY(mutex) = false;
  std::thread::id thread ZEPHLIN_GUARDED_BY(mutex);

  void queueDevice(uint64_t subscriber, am_device* device, uint32_t message) ZEPHLIN_REQUIRES(mutex) {
    Item item(Item::Device);
    item.subscriber = subscriber;
    item.device = device;
    item.message = message;
    queue.push_back(std::move(item));
  }
  void queueRestore(uint64_t subscriber, am_recovery_device* device, RestoreEvent event) ZEPHLIN_REQUIRES(mutex) {
    Item item(Item::Restore);
    item.subscriber = subscriber;
    item.recovery = device;
    item.event = event;
    queue.push_back(std::move(item));
  }
  void dropQueued(uint64_t subscriber) ZEPHLIN_REQUIRES(mutex) {
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [subscriber](const Item& item) { return item.subscriber == subscriber; }),
                queue.end());
  }
  // With the lock held: waits until `subscriber` is not in a callback,
  // unless the caller is that callback.
  void awaitIdle(zephlin::MutexLock& lock, uint64_t subscriber) ZEPHLIN_REQUIRES(mutex) {
    if (std::this_thread::get_id() == thread) return;
    idle.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(mutex) { return running != subscriber; });
  }

  void run() {
    zephlin::MutexLock lock(mutex);
    thread = std::this_thread::get_id();
    for (;;) {
      wake.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(mutex) { return stopping || !queue.empty(); });
      if (stopping) {
        // Tasks (closing a departed device's connections) still run; no
        // callback does.
        std::deque<Item> left;
        left.swap(queue);
        lock.unlock();
        for (auto& item : left)
          if (item.kind == Item::Task && item.task) item.task();
        lock.lock();
        break;
      }
      Item item = std::move(queue.front());
      queue.pop_front();
      if (item.kind == Item::Task) {
        lock.unlock();
        if (item.task) item.task();
        item.task = nullptr;
        lock.lock();
        continue;
      }
      if (item.kind == Item::Device) {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const DeviceSubscriber& s) { return s.id == item.subscriber; });
        if (it == devices.end() || !it->callback) continue;
        const auto callback = it->callback;
        void* const context = it->context;
        running = item.subscriber;
        lock.unlock();
        am_device_notification_callback_info info{item.device, item.message};
        callback(&info, context);
      } else {
        auto it = std::find_if(restores.begin(), restores.end(),
                               [&](const RestoreSubscriber& s) { return s.id == item.subscriber; });
        if (it == restores.end()) continue;
        const auto callback = it->callbacks[static_cast<int>(item.event)];
        void* const context = it->context;
        if (!callback) continue;
        running = item.subscriber;
        lock.unlock();
        callback(item.recovery, context);
      }
      lock.lock();
      running = 0;
      idle.notify_all();
    }
    running = 0;
    idle.notify_all();
  }
};

EventHub::EventHub() : m_state(std::make_shared<State>()) {}

EventHub::~EventHub() { stop(); }

int EventHub::start() {
  zephlin::MutexLock life(m_threadMutex);
  if (m_thread.joinable()) return kAMDSuccess;
  {
    zephlin::MutexLock lock(m_state->mutex);
    m_state->stopping = false;
  }
  auto state = m_state;
  try {
    m_thread = std::thread([state] { state->run(); });
  } catch (...) {
    return kAMDNoResourcesError;
  }
  return kAMDSuccess;
}

void EventHub::stop() {
  zephlin::MutexLock life(m_threadMutex);
  if (!m_thread.joinable()) return;
  {
    zephlin::MutexLock lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->wake.notify_all();
  // Stopped from a callback on the dispatch thread itself: the thread ends
  // as soon as that callback returns, holding the state it shares.
  if (std::this_thread::get_id() == m_thread.get_id())
    m_thread.detach();
  else
    m_thread.join();
}

int EventHub::subscribe(am_device_notification_callback callback, void* context,
                        am_device_notification** subscription,
                        const std::function<std::vector<am_device*>()>& present) {
  if (!callback) return kAMDInvalidArgumentError;
  zephlin::MutexLock lock(m_state->mutex);
  State::DeviceSubscriber subscriber{m_state->nextId++, std::make_unique<SubscriptionToken>(), callback, context};
  subscriber.token->id = subscriber.id;
  if (subscription) *subscription = reinterpret_cast<am_device_notification*>(subscriber.token.get());
  if (present)
    for (am_device* device : present()) m_state->queueDevice(subscriber.id, device, 1);
  m_state->devices.push_back(std::move(subscriber));
  m_state->wake.notify_all();
  return kAMDSuccess;
}

int EventHub::unsubscribe(am_device_notification* subscription) {
  if (!subscription) return kAMDInvalidArgumentError;
  zephlin::MutexLock lock(m_state->mutex);
  auto& list = m_state->devices;
  auto it = std::find_if(list.begin(), list.end(), [&](const State::DeviceSubscriber& s) {
    return reinterpret_cast<am_device_notification*>(s.token.get()) == subscription;
  });
  if (it == list.end()) return kAMDNotFoundError;
  const uint64_t id = it->id;
  list.erase(it);
  m_state->dropQueued(id);
  m_state->awaitIdle(lock, id);
  return kAMDSuccess;
}

int EventHub::registerRestore(am_restore_device_notification_callback dfuConnect,
                              am_restore_device_notification_callback recoveryConnect,
                              am_restore_device_notification_callback dfuDisconnect,
                              am_restore_device_notification_callback recoveryDisconnect, void* context,
                              const std::function<std::vector<std::pair<am_recovery_device*, bool>>()>& present) {
  zephlin::MutexLock lock(m_state->mutex);
  State::RestoreSubscriber subscriber{m_state->nextId++,
                                      {dfuConnect, recoveryConnect, dfuDisconnect, recoveryDisconnect},
                                      context};
  if (present)
    for (const auto& device : present())
      m_state->queueRestore(subscriber.id, device.first,
                            device.second ? RestoreEvent::DfuConnect : RestoreEvent::RecoveryConnect);
  m_state->restores.push_back(subscriber);
  m_state->wake.notify_all();
  return kAMDSuccess;
}

int EventHub::unregisterRestore(void* context) {
  zephlin::MutexLock lock(m_state->mutex);
  auto& list = m_state->restores;
  std::vector<uint64_t> removed;
  for (auto it = list.begin(); it != list.end();) {
    if (it->context == context) {
      removed.push_back(it->id);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (removed.empty()) return kAMDNotFoundError;
  for (uint64_t id : removed) m_state->dropQueued(id);
  for (uint64_t id : removed) m_state->awaitIdle(lock, id);
  return kAMDSuccess;
}

void EventHub::deviceChange(const std::function<am_device*()>& change, uint32_t message) {
  zephlin::MutexLock lock(m_state->mutex);
  am_device* const device = change();
  if (!device || m_state->stopping) return;
  for (const auto& subscriber : m_state->devices) m_state->queueDevice(subscriber.id, device, message);
  m_state->wake.notify_all();
}

void EventHub::restoreChange(const std::function<am_recovery_device*(RestoreEvent* event)>& change) {
  zephlin::MutexLock lock(m_state->mutex);
  RestoreEvent event = RestoreEvent::DfuConnect;
  am_recovery_device* const device = change(&event);
  if (!device || m_state->stopping) return;
  for (const auto& subscriber : m_state->restores) m_state->queueRestore(subscriber.id, device, event);
  m_state->wake.notify_all();
}

void EventHub::post(std::function<void()> task) {
  zephlin::MutexLock lock(m_state->mutex);
  if (m_state->stopping) return;
  State::Item item(State::Item::Task);
  item.task = std::move(task);
  m_state->queue.push_back(std::move(item));
  m_state->wake.notify_all();
}

bool EventHub::hasDeviceSubscribers() const {
  zephlin::MutexLock lock(m_state->mutex);
  return !m_state->devices.empty();
}

bool EventHub::hasRestoreSubscribers() const {
  zephlin::MutexLock lock(m_state->mutex);
  return !m_state->restores.empty();
}

}  // namespace imd
}  // namespace mobilebridge
