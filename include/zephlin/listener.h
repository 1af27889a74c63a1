// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/events.h>
#include <zephlin/export.h>

#include <condition_variable>
#include <thread>
#include <vector>

class IIPod;

// Implemented by the host, which owns it.
class IPodListener {
 public:
  // Called for every event (see IPod_Event_Type for the codes and their
  // order) with the device concerned, on the thread that raised it: the
  // volume scanner thread, the bridge's callback thread, a retry thread, or
  // the host's own thread for the operations it calls. Never while a lock of
  // the manager is held, so it may call back into the manager and the
  // device. Calls for different devices may run at the same time on
  // different threads; the events of one device come in their order. It
  // must not destroy the device, call Initialize_Corvane or
  // Uninitialize_Corvane, or throw. After IPOD_EVENT_DISCARDED the device is
  // destroyed as soon as onEvent returns: do not keep the pointer.
  virtual void onEvent(IPod_Event_Type event, IIPod* device) = 0;
  virtual ~IPodListener() = default;
};

// A listener registry (the manager's, and each device's own). Listeners are
// not owned. Every operation may be called from any thread, also from
// inside onEvent.
class IDistributor {
 public:
  virtual ~IDistributor() = default;
  // Appends the listener; a null one, or one already registered, is
  // ignored. A listener registered while an event is being delivered first
  // hears the next event.
  virtual void registerIPodListener(IPodListener* listener) = 0;
  // Removes the listener (the others keep their order); an absent one
  // changes nothing. It WAITS until no other thread is running this
  // listener's onEvent, so that the host may destroy the listener once it
  // returns. Do not call it while holding a lock that the listener's onEvent
  // takes, or from a thread that onEvent waits for: the two would wait for
  // each other for ever. Called from inside onEvent it does not wait for
  // that delivery.
  virtual void unregisterIPodListener(IPodListener* listener) = 0;
  // Calls onEvent(event, device) on every registered listener in
  // registration order, each once, on the caller's thread.
  virtual void notifyEvent(IPod_Event_Type event, IIPod* device) = 0;
  // Removes every listener, waiting as unregisterIPodListener does.
  virtual void clearListerners() = 0;
};

// The one implementation of IDistributor.
//
// Threading: every operation may be called from any thread, also from inside
// onEvent. An event goes to the listeners registered when delivery starts, in
// registration order, each once; a listener registered during delivery first
// hears the next event, and one unregistered during delivery is not called
// any more. Once unregisterIPodListener (or clearListerners) returns, the
// listener is not running onEvent on any other thread, so the host may destroy
// it; called from inside an onEvent it does not wait, since the caller itself
// is a delivery.
class ZEPHLIN_EXPORT Distributor : public IDistributor {
 public:
  Distributor();
  ~Distributor() override;
  Distributor(const Distributor&) = delete;
  Distributor& operator=(const Distributor&) = delete;

  void registerIPodListener(IPodListener* listener) override;
  void unregisterIPodListener(IPodListener* listener) override;
  void notifyEvent(IPod_Event_Type event, IIPod* device) override;
  void clearListerners() override;

 private:
  struct Delivery {
    IPodListener* listener;
    std::thread::id thread;
  };
  bool inDeliveryOnThisThread() const ZEPHLIN_REQUIRES(m_mutex);
  bool delivering(IPodListener* listener) const ZEPHLIN_REQUIRES(m_mutex);
  void waitForDeliveries(zephlin::MutexLock& lock, IPodListener* listener) ZEPHLIN_REQUIRES(m_mutex);

  mutable zephlin::Mutex m_mutex;  // never held in onEvent
  std::vector<IPodListener*> m_listeners ZEPHLIN_GUARDED_BY(m_mutex);  // registration order
  std::condition_variable m_idle;
  std::vector<Delivery> m_deliveries ZEPHLIN_GUARDED_BY(m_mutex);  // onEvent calls in progress
};
