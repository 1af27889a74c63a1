// SPDX-License-Identifier: LGPL-2.1-or-later
// Probe threads kept waiting for the next volume.
#include "diskmode/probe_threads.h"

#include <zephlin/annotated_mutex.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <utility>

#include <pthread.h>

namespace probethreads {

namespace {

// The waiting threads and the jobs handed to them. Never destroyed: its
// threads still wait on it while the process exits.
struct Pool {
  zephlin::Mutex mutex;
  std::condition_variable handed;
  int waiting ZEPHLIN_GUARDED_BY(mutex) = 0;  // threads waiting for a job
  // Jobs given to waiting threads and not yet taken: never more than
  // `waiting`, so each is taken at once.
  std::deque<std::function<void()>> jobs ZEPHLIN_GUARDED_BY(mutex);
};

Pool& pool() {
  static auto* p = new Pool;
  return *p;
}

// The next job for a thread that finished one; false when enough threads
// wait already and this one should end.
bool nextJob(Pool& p, std::function<void()>& job) {
  zephlin::MutexLock lock(p.mutex);
  if (p.waiting >= kParkedThreads) return false;
  ++p.waiting;
  while (p.jobs.empty()) p.handed.wait(lock.native());
  job = std::move(p.jobs.front());
  p.jobs.pop_front();
  return true;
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
  auto* handed = new std::function<void()>(std::move(job));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &threadMain, handed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handed;
    return false;
  }
  return true;
}

}  // namespace

bool run(std::function<void()> job) {
  if (!job) return false;
  Pool& p = pool();
  {
    zephlin::MutexLock lock(p.mutex);
    if (p.waiting > 0) {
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
    if (p.waiting > 0) return true;
  }
  return startThread(nullptr);
}

int waiting() {
  Pool& p = pool();
  zephlin::MutexLock lock(p.mutex);
  return p.waiting;
}

}  // namespace probethreads
