// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// usbmuxd (1.1.1) listens with a backlog of 5 and libusbmuxd (2.0.2)
// connects to it without blocking, so in a burst of connections (many phones
// at once) some are refused at once. A call refused that way is tried again
// after a short pause, a few times.

#include <chrono>
#include <thread>

namespace mobilebridge {
namespace imd {

constexpr int kMuxAttempts = 8;

// Runs `attempt` until `refused` says its result is not a refusal, at most
// kMuxAttempts times, pausing 20 ms, then twice as long each time.
template <typename Attempt, typename Refused>
auto retryRefused(Attempt attempt, Refused refused) -> decltype(attempt()) {
  auto result = attempt();
  for (int tried = 1; tried < kMuxAttempts && refused(result); ++tried) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 << tried));
    result = attempt();
  }
  return result;
}

}  // namespace imd
}  // namespace mobilebridge
