// SPDX-License-Identifier: LGPL-2.1-or-later
// The threads volume probes run on: kept waiting for the next probe, never
// holding one probe up behind another that hangs, and at most a few kept.
#include "diskmode/probe_threads.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A gate jobs wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_opened.wait_for(lock, 10s, [this] { return m_open; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

// Runs a job that tells which thread ran it.
std::thread::id runOne() {
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> id = ran->get_future();
  EXPECT_TRUE(probethreads::run([ran] { ran->set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(id.wait_for(10s), std::future_status::ready);
  return id.get();
}

TEST(ProbeThreads, AThreadThatFinishedRunsTheNextJob) {
  // The process's first job: its thread is the only one.
  const std::thread::id first = runOne();
  EXPECT_NE(first, std::this_thread::get_id());
  ASSERT_TRUE(testsupport::waitUntil([] { return probethreads::waiting() == 1; }));
  EXPECT_EQ(runOne(), first);
  EXPECT_FALSE(probethreads::run(nullptr));
}

TEST(ProbeThreads, AJobThatHangsHoldsUpNoOtherAndAtMostTwoThreadsStayWaiting) {
  Gate gate;
  std::atomic<int> held{0};
  constexpr int kHeld = 4;
  for (int i = 0; i < kHeld; ++i)
    ASSERT_TRUE(probethreads::run([&] {
      ++held;
      gate.wait();
    }));
  ASSERT_TRUE(testsupport::waitUntil([&] { return held == kHeld; }));
  EXPECT_EQ(probethreads::waiting(), 0);
  // Every thread is held: the next job gets a thread of its own at once.
  const std::thread::id free = runOne();
  EXPECT_NE(free, std::this_thread::get_id());
  gate.open();
  // Of the five threads, as many stay as may wait; the others end.
  ASSERT_TRUE(testsupport::waitUntil([] { return probethreads::waiting() == probethreads::kParkedThreads; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probethreads::waiting(), probethreads::kParkedThreads);
}

TEST(ProbeThreads, BesideGivesTheWorksValueOrTheLateOneAfterItsBound) {
  probethreads::Beside<int> quick([] { return 42; });
  EXPECT_EQ(quick.take(5s, -1), 42);

  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    probethreads::Beside<std::vector<int>> slow([gate, finished] {
      gate->wait();
      *finished = true;
      return std::vector<int>(1000, 7);
    });
    EXPECT_EQ(slow.take(50ms, {-1}), std::vector<int>{-1});
  }
  // The work left behind ends later and writes where it still owns (ASan
  // would see a write to freed memory).
  gate->open();
  EXPECT_TRUE(testsupport::waitUntil([&] { return finished->load(); }));
}

}  // namespace
