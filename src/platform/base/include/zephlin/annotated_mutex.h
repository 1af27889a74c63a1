// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// std::mutex and std::shared_mutex as capabilities Clang's thread-safety
// analysis can see, and the scoped locks that hold them. Each is a thin
// wrapper of the same size as the standard type it holds; the standard locks
// (std::lock_guard and the like) carry no annotations, so code that touches
// annotated fields locks through these.
#include <zephlin/language_level.h>
#include <zephlin/thread_annotations.h>

#include <mutex>
#include <shared_mutex>

namespace zephlin {

class ZEPHLIN_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZEPHLIN_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZEPHLIN_RELEASE() { m_mutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex m_mutex;
};

class ZEPHLIN_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ZEPHLIN_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZEPHLIN_RELEASE() { m_mutex.unlock(); }
  void lock_shared() ZEPHLIN_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() ZEPHLIN_RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

// Holds a Mutex from construction to destruction, or between unlock() and
// lock() calls of its own. native() is the std::unique_lock it holds, for
// std::condition_variable::wait, which gives the mutex up while it waits and
// holds it again when it returns. The analysis does not follow the wait:
// test the guarded state in a loop around it, or give the predicate the
// annotation ZEPHLIN_REQUIRES(mutex).
class ZEPHLIN_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZEPHLIN_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
  ~MutexLock() ZEPHLIN_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ZEPHLIN_ACQUIRE() { m_lock.lock(); }
  void unlock() ZEPHLIN_RELEASE() { m_lock.unlock(); }
  std::unique_lock<std::mutex>& native() { return m_lock; }

 private:
  std::unique_lock<std::mutex> m_lock;
};

// Holds a SharedMutex exclusively for its lifetime.
class ZEPHLIN_SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mutex) ZEPHLIN_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~WriteLock() ZEPHLIN_RELEASE() { m_mutex.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SharedMutex& m_mutex;
};

// Holds a SharedMutex shared for its lifetime.
class ZEPHLIN_SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mutex) ZEPHLIN_ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.lock_shared(); }
  ~ReadLock() ZEPHLIN_RELEASE() { m_mutex.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SharedMutex& m_mutex;
};

}  // namespace zephlin
