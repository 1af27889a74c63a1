// SPDX-License-Identifier: LGPL-2.1-or-later
// statvfs(2) of a volume, made on a short-lived thread and waited for with a
// bound.
#include "volume_space.h"

#include "volume_identity.h"

#include <zephlin/annotated_mutex.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include <sys/statvfs.h>

namespace zephlin {
namespace linuxplat {

namespace {

// The calls of one path: at most one in flight.
struct PathCalls {
  Mutex mutex;
  std::condition_variable done;
  bool busy ZEPHLIN_GUARDED_BY(mutex) = false;
  uint64_t started ZEPHLIN_GUARDED_BY(mutex) = 0;   // calls begun
  uint64_t finished ZEPHLIN_GUARDED_BY(mutex) = 0;  // the latest call that answered
  bool ok ZEPHLIN_GUARDED_BY(mutex) = false;
  VolumeSpace space ZEPHLIN_GUARDED_BY(mutex);
};

struct Registry {
  Mutex mutex;
  std::map<std::string, std::shared_ptr<PathCalls>> calls ZEPHLIN_GUARDED_BY(mutex);
};

// Never destroyed: a thread still waiting on a stalled volume at exit finds it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<PathCalls> callsOf(const std::string& path) {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  std::shared_ptr<PathCalls>& slot = r.calls[path];
  if (!slot) slot = std::make_shared<PathCalls>();
  return slot;
}

void ask(std::shared_ptr<PathCalls> calls, std::string path, uint64_t call) {
  // Where the kernel says it, a path that is no mount's top is no volume.
  const VolumeIdentity id = volumeIdentity(path.c_str());
  const bool volume = id.known && (id.mountRoot || !id.mountRootKnown);
  struct statvfs s;
  const bool ok = volume && ::statvfs(path.c_str(), &s) == 0;
  VolumeSpace space;
  if (ok) {
    const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    space.capacity = static_cast<uint64_t>(s.f_blocks) * unit;
    space.free = static_cast<uint64_t>(s.f_bavail) * unit;
    space.used = s.f_blocks >= s.f_bfree ? static_cast<uint64_t>(s.f_blocks - s.f_bfree) * unit : 0;
  }
  MutexLock lock(calls->mutex);
  calls->busy = false;
  calls->finished = call;
  calls->ok = ok;
  calls->space = space;
  calls->done.notify_all();
}

}  // namespace

bool volumeSpace(const std::string& path, VolumeSpace& out, int boundMs) {
  if (path.empty()) return false;
  const std::shared_ptr<PathCalls> calls = callsOf(path);
  MutexLock lock(calls->mutex);
  if (!calls->busy) {
    const uint64_t call = calls->started + 1;
    try {
      std::thread(ask, calls, path, call).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to ask on
    }
    calls->busy = true;
    calls->started = call;
  }
  // The answer wanted is that of the call now in flight, begun here or by
  // an asker before.
  const uint64_t wanted = calls->started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (calls->finished < wanted) {
    if (calls->done.wait_until(lock.native(), deadline) == std::cv_status::timeout && calls->finished < wanted)
      return false;
  }
  if (!calls->ok) return false;
  out = calls->space;
  return true;
}

}  // namespace linuxplat
}  // namespace zephlin
