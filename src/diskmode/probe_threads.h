// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <utility>

// The threads volume probes run on. A thread that finished a probe waits
// for the next one instead of ending, so that an arrival pays neither for a
// thread's start nor for the cold caches of a new thread (its allocator
// arena, the reader and the storage a description reuses); up to
// kParkedThreads wait so, without waking, until the process exits (its
// exit, or the library's unloading, wakes and joins them). A thread stuck
// in a volume's file system is simply not among them: the next probe gets
// another thread, or a new one.
namespace probethreads {

constexpr int kParkedThreads = 2;

// Runs `job` on a waiting thread, or on a new one when none waits; false
// when no thread could be started (the job is not run).
bool run(std::function<void()> job);

// Starts one waiting thread if none is there yet, so that even the first
// probe finds one; false when it could not be started.
bool prepare();

// How many threads wait for a job now.
int waiting();

// A value worked out on a probe thread while the caller does something
// else. The work's result lands in state the thread owns a share of, so the
// caller may stop waiting for work that hangs and leave it behind.
template <typename T>
class Beside {
 public:
  // Starts `work`; when no thread can be started it runs here, at once.
  explicit Beside(std::function<T()> work) : m_shared(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = m_shared;
    auto job = [shared, work] {
      T value = work();
      zephlin::MutexLock lock(shared->mutex);
      shared->value = std::move(value);
      shared->done = true;
      shared->finished.notify_all();
    };
    if (!run(job)) job();
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // The result, waited for up to `bound`; `late` when the work took longer.
  // Asked once: the result is handed over.
  T take(std::chrono::milliseconds bound, T late) {
    Shared& s = *m_shared;
    const auto until = std::chrono::steady_clock::now() + bound;
    zephlin::MutexLock lock(s.mutex);
    while (!s.done)
      if (s.finished.wait_until(lock.native(), until) == std::cv_status::timeout && !s.done) return late;
    return std::move(s.value);
  }

 private:
  struct Shared {
    zephlin::Mutex mutex;
    std::condition_variable finished;
    bool done ZEPHLIN_GUARDED_BY(mutex) = false;
    T value ZEPHLIN_GUARDED_BY(mutex){};
  };
  std::shared_ptr<Shared> m_shared;
};

}  // namespace probethreads
