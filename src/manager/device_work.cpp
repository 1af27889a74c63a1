// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-device serial workers and the retry bookkeeping of the manager.
#include "manager/device_work.h"

#include <thread>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;
// The work state whose task runs on this thread, if any.
thread_local const void* t_worker = nullptr;
}

struct DeviceWork::State {
  struct Entry {
    Clock::time_point due;
    Task task;
  };
  struct Queue {
    std::deque<Entry> entries;
  };

  zephlin::Mutex mutex;
  std::condition_variable changed;
  std::map<const void*, Queue> queues ZEPHLIN_GUARDED_BY(mutex);  // one per device with work or a worker
  int workers ZEPHLIN_GUARDED_BY(mutex) = 0;
  bool stopping ZEPHLIN_GUARDED_BY(mutex) = false;
  std::function<void()> last ZEPHLIN_GUARDED_BY(mutex);  // set by abandon
  std::set<const void*> retrying ZEPHLIN_GUARDED_BY(mutex);
  std::map<const void*, int> transientFailures ZEPHLIN_GUARDED_BY(mutex);

  bool idleLocked() const ZEPHLIN_REQUIRES(mutex) {
    if (workers != 0) return false;
    for (const auto& q : queues)
      if (!q.second.entries.empty()) return false;
    return true;
  }

  // The worker of one device: runs its due tasks in order, waits for its
  // delayed ones, and ends when it has none left or shutdown began.
  static void work(std::shared_ptr<State> state, const void* device) {
    zephlin::MutexLock lock(state->mutex);
    for (;;) {
      auto it = state->queues.find(device);
      if (state->stopping || it == state->queues.end() || it->second.entries.empty()) {
        if (it != state->queues.end()) state->queues.erase(it);
        break;
      }
      Queue& queue = it->second;
      // The first entry that is due; immediate tasks keep their order, and a
      // delayed one never holds up one posted after it.
      auto due = queue.entries.end();
      Clock::time_point earliest = Clock::time_point::max();
      const Clock::time_point now = Clock::now();
      for (auto e = queue.entries.begin(); e != queue.entries.end(); ++e) {
        if (e->due <= now) {
          due = e;
          break;
        }
        if (e->due < earliest) earliest = e->due;
      }
      if (due == queue.entries.end()) {
        state->changed.wait_until(lock.native(), earliest);
        continue;
      }
      Task task = std::move(due->task);
      queue.entries.erase(due);
      lock.unlock();
      t_worker = state.get();
      task();
      task = nullptr;  // whatever it captured is released outside the lock too
      t_worker = nullptr;
      lock.lock();
    }
    --state->workers;
    std::function<void()> last;
    if (state->workers == 0 && state->stopping) last.swap(state->last);
    state->changed.notify_all();
    lock.unlock();
    if (last) last();
  }
};

DeviceWork::DeviceWork() : m_state(std::make_shared<State>()) {}

DeviceWork::~DeviceWork() { shutdown(std::chrono::milliseconds::max()); }

bool DeviceWork::post(const void* device, Task task, std::chrono::milliseconds delay) {
  zephlin::MutexLock lock(m_state->mutex);
  if (m_state->stopping) return false;
  const bool fresh = m_state->queues.find(device) == m_state->queues.end();
  State::Queue& queue = m_state->queues[device];
  queue.entries.push_back({Clock::now() + delay, std::move(task)});
  if (fresh) {
    // No worker for this device: start one. A thread that cannot be had
    // leaves the task queued for nobody, so it is dropped instead.
    try {
      std::thread(&State::work, m_state, device).detach();
      ++m_state->workers;
    } catch (...) {
      m_state->queues.erase(device);
      return false;
    }
  } else {
    m_state->changed.notify_all();
  }
  return true;
}

bool DeviceWork::beginRetry(const void* device) {
  zephlin::MutexLock lock(m_state->mutex);
  return m_state->retrying.insert(device).second;
}

void DeviceWork::endRetry(const void* device) {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->retrying.erase(device);
}

int DeviceWork::noteTransientFailure(const void* device) {
  zephlin::MutexLock lock(m_state->mutex);
  return ++m_state->transientFailures[device];
}

void DeviceWork::clearTransientFailures(const void* device) {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->transientFailures.erase(device);
}

bool DeviceWork::waitIdle(std::chrono::milliseconds timeout) {
  zephlin::MutexLock lock(m_state->mutex);
  return m_state->changed.wait_for(lock.native(), timeout,
                                   [this]() ZEPHLIN_REQUIRES(m_state->mutex) { return m_state->idleLocked(); });
}

bool DeviceWork::shutdown(std::chrono::milliseconds bound) {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->stopping = true;
  for (auto& q : m_state->queues) q.second.entries.clear();
  m_state->changed.notify_all();
  // Called from a task (a listener shutting the library down): that task
  // cannot be waited for, only the others.
  const int self = t_worker == m_state.get() ? 1 : 0;
  const auto done = [this, self]() ZEPHLIN_REQUIRES(m_state->mutex) { return m_state->workers == self; };
  if (bound == std::chrono::milliseconds::max())
    m_state->changed.wait(lock.native(), done);
  else
    m_state->changed.wait_for(lock.native(), bound, done);
  return m_state->workers == 0;
}

void DeviceWork::abandon(std::function<void()> last) {
  {
    zephlin::MutexLock lock(m_state->mutex);
    if (m_state->workers != 0) {
      m_state->last = std::move(last);
      return;
    }
  }
  last();
}
