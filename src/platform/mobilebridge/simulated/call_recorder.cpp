// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend's call log as tests read it.
#include "call_recorder.h"
#include "records.h"

#include "mobilebridge/bridge.h"
#include "mobilebridge/cftype.h"
#include "mobilebridge/result_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mobilebridge {

std::vector<BridgeCall> SimulatedBackend::calls() const {
  zephlin::MutexLock lock(m_state->mutex);
  // Returns a copy, so a test can walk it while other threads go on logging.
  return m_state->calls;
}

std::vector<std::string> SimulatedBackend::operations(const std::string& device) const {
  zephlin::MutexLock lock(m_state->mutex);
  std::vector<std::string> out;
  // An empty device name selects the calls of every device.
  for (const auto& c : m_state->calls)
    if (device.empty() || c.device == device) out.push_back(c.operation);
  return out;
}

size_t SimulatedBackend::count(const std::string& operation, const std::string& device) const {
  zephlin::MutexLock lock(m_state->mutex);
  size_t n = 0;
  for (const auto& c : m_state->calls)
    if (c.operation == operation && (device.empty() || c.device == device)) ++n;
  return n;
}

void SimulatedBackend::clearCalls() {
  zephlin::MutexLock lock(m_state->mutex);
  m_state->calls.clear();
  // Ordinals start again at 1 for the next call. Failures not yet used stay scripted and count
  // from there.
  m_state->ordinal = 0;
}

void SimulatedBackend::failCall(size_t ordinal, int result) {
  zephlin::MutexLock lock(m_state->mutex);
  // Ordinals count from 1 since the last clearCalls. A failure is used once; setting the same
  // ordinal again before that replaces it.
  m_state->failures[ordinal] = result;
}

}  // namespace mobilebridge
