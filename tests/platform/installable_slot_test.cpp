// SPDX-License-Identifier: LGPL-2.1-or-later
// The slot that holds an installed implementation: the default is made only
// for an empty slot and only one wins a race; a replaced implementation is
// released outside the slot's lock, so its destructor may use the slot.
#include "installable_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Impl {
  explicit Impl(int id, std::function<void()> onDestroy = {}) : id(id), onDestroy(std::move(onDestroy)) {}
  ~Impl() {
    if (onDestroy) onDestroy();
  }
  int id;
  std::function<void()> onDestroy;
};

TEST(InstallableSlot, TheDefaultIsMadeOnlyForAnEmptySlot) {
  zephlin::InstallableSlot<Impl> slot;
  EXPECT_EQ(slot.installed(), nullptr);
  int made = 0;
  const auto makeDefault = [&made] { return std::make_shared<Impl>(100 + ++made); };

  const auto first = slot.installedOr(makeDefault);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, 101);
  EXPECT_EQ(slot.installedOr(makeDefault), first);  // kept, not made again
  EXPECT_EQ(made, 1);

  slot.install(std::make_shared<Impl>(7));
  EXPECT_EQ(slot.installedOr(makeDefault)->id, 7);
  EXPECT_EQ(made, 1);

  slot.install(nullptr);  // back to the default, made anew
  EXPECT_EQ(slot.installed(), nullptr);
  EXPECT_EQ(slot.installedOr(makeDefault)->id, 102);
  EXPECT_EQ(slot.installedOr([] { return std::shared_ptr<Impl>(); })->id, 102);

  zephlin::InstallableSlot<Impl> empty;
  EXPECT_EQ(empty.installedOr([] { return std::shared_ptr<Impl>(); }), nullptr);
}

TEST(InstallableSlot, ThreadsRacingToMakeTheDefaultAllGetTheOneThatWon) {
  zephlin::InstallableSlot<Impl> slot;
  std::atomic<int> made{0};
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<Impl>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      got[i] = slot.installedOr([&] { return std::make_shared<Impl>(++made); });
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(slot.installed(), got[0]);
}

TEST(InstallableSlot, AReplacedImplementationIsReleasedAfterTheLockAndAfterItsLastUser) {
  zephlin::InstallableSlot<Impl> slot;
  int seenByDestructor = -1;
  bool destroyed = false;
  slot.install(std::make_shared<Impl>(1, [&] {
    // Would deadlock if the slot still held its lock.
    const auto now = slot.installed();
    seenByDestructor = now ? now->id : 0;
    destroyed = true;
  }));
  std::shared_ptr<Impl> user = slot.installed();  // a caller still working with it
  bool ranWhileInstalling = false;
  slot.install(std::make_shared<Impl>(2), [&] { ranWhileInstalling = true; });
  EXPECT_TRUE(ranWhileInstalling);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(user->id, 1);
  user.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(seenByDestructor, 2);

  // Without another user, replacing releases it at once, outside the lock.
  destroyed = false;
  slot.install(std::make_shared<Impl>(3, [&] {
    seenByDestructor = slot.installed() ? slot.installed()->id : 0;
    destroyed = true;
  }));
  slot.install(nullptr);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(seenByDestructor, 0);
}

}  // namespace
