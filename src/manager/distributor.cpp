// SPDX-License-Identifier: LGPL-2.1-or-later
#include <zephlin/listener.h>

#include <algorithm>

// Delivers device events to registered listeners on the calling thread, with the lock released
// during each callback. notifyEvent records a call in m_deliveries before making it and erases the
// record afterwards. Unregistering or clearing empties the list first, so no new call can begin,
// then waits on m_idle until the matching records are gone.
Distributor::Distributor() = default;

Distributor::~Distributor() = default;

void Distributor::registerIPodListener(IPodListener* listener) {
  if (!listener) return;
  zephlin::MutexLock lock(m_mutex);
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return;
  m_listeners.push_back(listener);
}

bool Distributor::inDeliveryOnThisThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(m_deliveries.begin(), m_deliveries.end(), [&](const Delivery& d) { return d.thread == self; });
}

// A null listener matches any delivery, which is how clearListerners waits for all of them.
bool Distributor::delivering(IPodListener* listener) const {
  return std::any_of(m_deliveries.begin(), m_deliveries.end(),
                     [&](const Delivery& d) { return !listener || d.listener == listener; });
}

void Distributor::waitForDeliveries(zephlin::MutexLock& lock, IPodListener* listener) {
  // A thread that is itself delivering must not wait: two deliveries waiting
  // on each other would never finish. Its own call is the one in progress.
  if (inDeliveryOnThisThread()) return;
  while (delivering(listener)) m_idle.wait(lock.native());
}

void Distributor::unregisterIPodListener(IPodListener* listener) {
  zephlin::MutexLock lock(m_mutex);
  const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (it == m_listeners.end()) return;
  m_listeners.erase(it);
  waitForDeliveries(lock, listener);
}

void Distributor::clearListerners() {
  zephlin::MutexLock lock(m_mutex);
  m_listeners.clear();
  waitForDeliveries(lock, nullptr);
}

void Distributor::notifyEvent(IPod_Event_Type event, IIPod* device) {
  std::vector<IPodListener*> snapshot;
  {
    zephlin::MutexLock lock(m_mutex);
    if (m_listeners.empty()) return;
    // Looping over a copy lets a callback register or unregister listeners; one added meanwhile
    // misses this event.
    snapshot = m_listeners;
  }
  const auto self = std::this_thread::get_id();
  for (IPodListener* listener : snapshot) {
    {
      zephlin::MutexLock lock(m_mutex);
      // Skip a listener unregistered since delivery began: the host may have
      // destroyed it already.
      if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) continue;
      // Recorded under the same lock hold as the check above: an unregister either comes first and
      // the call is skipped, or finds this record and waits.
      m_deliveries.push_back({listener, self});
    }
    listener->onEvent(event, device);
    {
      zephlin::MutexLock lock(m_mutex);
      // Searched afresh, since other deliveries may have changed the vector during the callback.
      const auto it = std::find_if(m_deliveries.begin(), m_deliveries.end(),
                                   [&](const Delivery& d) { return d.listener == listener && d.thread == self; });
      if (it != m_deliveries.end()) m_deliveries.erase(it);
    }
    // Waiters may be waiting for different listeners, so each must wake and recheck.
    m_idle.notify_all();
  }
}
