// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/events.h>
#include <zephlin/export.h>

#include <condition_variable>
#include <thread>
#include <vector>

class IIPod;

// Implemented by the host. The library calls onEvent only, on the thread that
// raised the event, never while holding a lock of the manager.
class IPodListener {
 public:
  virtual void onEvent(IPod_Event_Type event, IIPod* device) = 0;
  virtual ~IPodListener() = default;
};

// A listener registry. Listeners are not owned.
class IDistributor {
 public:
  virtual ~IDistributor() = default;
  virtual void registerIPodListener(IPodListener* listener) = 0;
  virtual void unregisterIPodListener(IPodListener* listener) = 0;
  virtual void notifyEvent(IPod_Event_Type event, IIPod* device) = 0;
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
