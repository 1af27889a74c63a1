// SPDX-License-Identifier: LGPL-2.1-or-later
// Probe threads kept waiting for the next volume, and ended with the process.
#include "diskmode/probe_threads.h"

#include <zephlin/annotated_mutex.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace probethreads {

namespace {

// How long the process's exit waits for the threads that were waiting for
// a job to end: they only have to wake and return.
constexpr long kExitWaitNanos = 200L * 1000 * 1000;

// The waiting threads and the jobs handed to them. Never destroyed: a
// thread stuck in a volume still comes back to it while the process exits.
struct Pool {
  zephlin::Mutex mutex;
  std::condition_variable handed;
  int waiting ZEPHLIN_GUARDED_BY(mutex) = 0;  // threads waiting for a job
  // Jobs given to waiting threads and not yet taken: never more than
  // `waiting`, so each is taken at once.
  std::deque<std::function<void()>> jobs ZEPHLIN_GUARDED_BY(mutex);
  // The threads waiting now. Threads start joinable: one that ends on its
  // own detaches itself first, and the process's exit joins those that
  // were waiting, so that none of them is still inside the library when
  // it is unloaded, nor holds its thread's storage while leaks are looked
  // for at exit.
  std::vector<pthread_t> parked ZEPHLIN_GUARDED_BY(mutex);
  bool ending ZEPHLIN_GUARDED_BY(mutex) = false;  // the process exits: no thread waits any more
  std::vector<pthread_t> joining ZEPHLIN_GUARDED_BY(mutex);  // the waiting threads the exit joins
};

void endWaitingThreads();

Pool& pool() {
  static Pool* p = [] {
    auto* created = new Pool;
    std::atexit(endWaitingThreads);
    return created;
  }();
  return *p;
}

bool isSelf(pthread_t thread) { return pthread_equal(thread, pthread_self()) != 0; }

// The next job for a thread that finished one; false when the thread should
// end: enough threads wait already, or the process exits.
bool nextJob(Pool& p, std::function<void()>& job) {
  zephlin::MutexLock lock(p.mutex);
  if (!p.ending && p.waiting < kParkedThreads) {
    ++p.waiting;
    p.parked.push_back(pthread_self());
    while (p.jobs.empty() && !p.ending) p.handed.wait(lock.native());
    p.parked.erase(std::remove_if(p.parked.begin(), p.parked.end(), isSelf), p.parked.end());
    if (!p.jobs.empty()) {  // run() counted it out of `waiting` as it handed the job over
      job = std::move(p.jobs.front());
      p.jobs.pop_front();
      return true;
    }
    --p.waiting;  // woken by the exit
  }
  // A thread the exit joins leaves that to it; any other is joined by no one.
  if (std::none_of(p.joining.begin(), p.joining.end(), isSelf)) pthread_detach(pthread_self());
  return false;
}

void* threadMain(void* arg) {
  std::unique_ptr<std::function<void()>> first(static_cast<std::function<void()>*>(arg));
  std::function<void()> job = std::move(*first);
  first.reset();
  Pool& p = pool();
  do {
    // A thread started to wait only has no first job.
    if (job) job();
    job = nullptr;  // what the job holds is let go before the thread waits
  } while (nextJob(p, job));
  return nullptr;
}

bool startThread(std::function<void()> job) {
  pool();  // the exit's handler is registered before the first thread exists
  auto* handed = new std::function<void()>(std::move(job));
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &threadMain, handed) != 0) {
    delete handed;
    return false;
  }
  return true;
}

// At exit: wakes the waiting threads and joins them, each within the one
// bound. One that took a job just before (and may be stuck in a volume) is
// let go once the bound has passed.
void endWaitingThreads() {
  Pool& p = pool();
  std::vector<pthread_t> threads;
  {
    zephlin::MutexLock lock(p.mutex);
    p.ending = true;
    p.joining = p.parked;
    threads = p.joining;
  }
  p.handed.notify_all();
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += kExitWaitNanos;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (const pthread_t thread : threads)
    if (pthread_timedjoin_np(thread, nullptr, &until) != 0) pthread_detach(thread);
}

}  // namespace

bool run(std::function<void()> job) {
  if (!job) return false;
  Pool& p = pool();
  {
    zephlin::MutexLock lock(p.mutex);
    if (!p.ending && p.waiting > 0) {
      --p.waiting;
      p.jobs.push_back(std::move(job));
      p.handed.notify_one();
      return true;
    }
  }
  return startThread(std::move(job));
}

bool prepare() {
  Pool& p = pool();
  {
    zephlin::MutexLock lock(p.mutex);
    if (p.ending || p.waiting > 0) return true;
  }
  return startThread(nullptr);
}

int waiting() {
  Pool& p = pool();
  zephlin::MutexLock lock(p.mutex);
  return p.waiting;
}

}  // namespace probethreads
