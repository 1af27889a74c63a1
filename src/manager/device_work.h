// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one place that decides when the manager's work on a mobile device
// runs: its arrivals, departures and retries. Not exported.
//
// Rules
// 1. Every callback of the bridge about a device (connected, disconnected,
//    paired; recovery/DFU connect and disconnect) and every retry of it runs
//    as a task on that device's serial worker, keyed by its handle. Tasks of
//    one device run one at a time, in the order they were posted; different
//    devices run in parallel, each on a thread of its own that ends when the
//    device has nothing left to do. The bridge's callback thread only posts,
//    so a slow or hung device holds up nothing but itself.
// 2. A retry is queued only for a device that waits in the connect-failed
//    list; it leaves the list as the retry is queued, and while a retry of
//    the device is queued or running no other one is (beginRetry). The
//    attempt puts the device back into the list as every arrival does.
//    Retries come from the host (retryConnect), from the device's paired
//    message (the user tapped "Trust"), and automatically after a transient
//    connection failure (rule 3).
// 3. A connection that fails for a transient reason (usbmuxd, a timeout, a
//    read or write failure, missing resources), or whose pairing could not
//    be validated for such a reason (usbmuxd out of reach for the pair
//    record: no pairing is attempted then), while the device is still
//    listed is tried again automatically, kAutomaticRetries times at most,
//    after a pause of kFirstRetryPause that grows fourfold each time. A
//    departure of the device ends the series: the delayed retry finds the
//    device unlisted and does nothing. Only the last failure discards it
//    (a pairing not validated leaves it listed, waiting, as then always).
// 4. Waits are bounded. Shutdown drops queued and delayed tasks and waits for
//    running ones for at most the bound it is given; a device that hangs
//    longer keeps its task, and the manager is then destroyed by the last
//    worker as it ends (abandon).
//
// Thread-safe: every operation may be called from any thread, tasks
// included. Tasks run with no lock of this object held.

#include <zephlin/annotated_mutex.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class DeviceWork {
 public:
  using Task = std::function<void()>;

  static constexpr int kAutomaticRetries = 2;
  static constexpr std::chrono::milliseconds kFirstRetryPause{200};
  // How long shutdown waits for a device's work in flight: a healthy device
  // finishes an arrival well within it.
  static constexpr std::chrono::milliseconds kShutdownBound{5000};

  DeviceWork();
  ~DeviceWork();
  DeviceWork(const DeviceWork&) = delete;
  DeviceWork& operator=(const DeviceWork&) = delete;

  // Queues `task` on the worker of `device`, to run no earlier than `delay`
  // from now. False once shutdown has begun (the task is dropped).
  bool post(const void* device, Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Marks a retry of `device` as queued; false when one is queued or running.
  bool beginRetry(const void* device);
  void endRetry(const void* device);

  // Counts a transient connection failure of `device`; gives the number of
  // such failures in a row, this one included.
  int noteTransientFailure(const void* device);
  // The series of transient failures ends (connected, discarded or gone).
  void clearTransientFailures(const void* device);

  // Waits until no task is queued (delayed ones included) or running, or
  // the timeout passed; true when idle.
  bool waitIdle(std::chrono::milliseconds timeout);

  // Drops every queued task, refuses new ones and waits up to `bound` for the
  // running ones; true when none runs any more.
  bool shutdown(std::chrono::milliseconds bound);
  // After a shutdown that gave false: `last` runs on the last worker once
  // its task has returned (or at once, on this thread, when none runs).
  void abandon(std::function<void()> last);

 private:
  struct State;
  std::shared_ptr<State> m_state;  // shared with the workers
};
