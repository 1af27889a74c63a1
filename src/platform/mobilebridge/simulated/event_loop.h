// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The simulated backend's event loop: the one thread its callbacks run on.

#include <zephlin/annotated_mutex.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <thread>

namespace mobilebridge {
namespace simulated {

// The backend's one event thread. Each callback is posted with the token of
// the subscription it belongs to; cancelling a token drops its queued
// callbacks and waits for a running one. The thread holds its own reference,
// so a backend released from inside a callback never leaves it on freed
// memory.
class EventLoop {
 public:
  using Task = std::function<void()>;

  uint64_t newToken() {
    zephlin::MutexLock lock(m_mutex);
    const uint64_t token = ++m_lastToken;
    m_live.insert(token);
    return token;
  }

  void post(uint64_t token, Task task) {
    {
      zephlin::MutexLock lock(m_mutex);
      if (m_stop || !m_live.count(token)) return;
      m_tasks.push_back({token, std::move(task)});
    }
    m_changed.notify_all();
  }

  // Drops the token's queued callbacks and lets no further one be queued.
  // Called with the backend's state locked, so that no callback of a
  // cancelled registration starts once the state says it is cancelled.
  void revoke(uint64_t token) {
    zephlin::MutexLock lock(m_mutex);
    m_live.erase(token);
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [&](const Entry& e) { return e.token == token; }),
                  m_tasks.end());
  }

  // Waits until no callback of a revoked token runs on another thread.
  // Called without the backend's state locked: the callback may be using it.
  void waitFor(uint64_t token) {
    zephlin::MutexLock lock(m_mutex);
    if (std::this_thread::get_id() == m_threadId) return;  // called from a callback
    m_changed.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(m_mutex) { return m_running != token; });
  }

  void waitIdle() {
    zephlin::MutexLock lock(m_mutex);
    if (std::this_thread::get_id() == m_threadId) return;
    m_changed.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(m_mutex) { return m_stop || (m_tasks.empty() && m_running == 0); });
  }

  void setThread(std::thread::id id) {
    zephlin::MutexLock lock(m_mutex);
    m_threadId = id;
  }

  bool onThread() const {
    zephlin::MutexLock lock(m_mutex);
    return std::this_thread::get_id() == m_threadId;
  }

  void stop() {
    {
      zephlin::MutexLock lock(m_mutex);
      m_stop = true;
      m_tasks.clear();
    }
    m_changed.notify_all();
  }

  void run() {
    zephlin::MutexLock lock(m_mutex);
    for (;;) {
      m_changed.wait(lock.native(), [&]() ZEPHLIN_REQUIRES(m_mutex) { return m_stop || !m_tasks.empty(); });
      if (m_stop) return;
      Entry entry = std::move(m_tasks.front());
      m_tasks.pop_front();
      if (!m_live.count(entry.token)) continue;
      m_running = entry.token;
      lock.unlock();
      entry.task();
      entry.task = nullptr;
      lock.lock();
      m_running = 0;
      m_changed.notify_all();
    }
  }

 private:
  struct Entry {
    uint64_t token;
    Task task;
  };
  mutable zephlin::Mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Entry> m_tasks ZEPHLIN_GUARDED_BY(m_mutex);
  std::set<uint64_t> m_live ZEPHLIN_GUARDED_BY(m_mutex);
  uint64_t m_lastToken ZEPHLIN_GUARDED_BY(m_mutex) = 0;
  uint64_t m_running ZEPHLIN_GUARDED_BY(m_mutex) = 0;
  bool m_stop ZEPHLIN_GUARDED_BY(m_mutex) = false;
  std::thread::id m_threadId ZEPHLIN_GUARDED_BY(m_mutex);
};

}  // namespace simulated
}  // namespace mobilebridge
