// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The simulated backend's record of every call it answers, with the failures
// a test scripted for given calls. Internal to the simulated backend.

#include "records.h"

#include <string>
#include <utility>

namespace mobilebridge {

// One logged call. Constructed and finished with the state's mutex held.
// Its methods are not analysed: they run under the lock their caller holds,
// which the analysis cannot connect to the reference the call keeps.
class SimulatedBackend::Call {
 public:
  Call(State& state, const char* operation, std::string device, std::string detail) ZEPHLIN_REQUIRES(state.mutex)
      : m_state(state) {
    m_state.calls.push_back({operation, std::move(device), std::move(detail), 0});
    m_index = m_state.calls.size() - 1;
    const auto it = m_state.failures.find(++m_state.ordinal);
    if (it != m_state.failures.end()) {
      m_injected = true;
      m_code = it->second;
      m_state.calls[m_index].result = m_code;
      m_state.failures.erase(it);
    }
  }
  bool injected() const { return m_injected; }
  int code() const { return m_code; }
  int done(int result) ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS {
    m_state.calls[m_index].result = result;
    return result;
  }
  template <typename T>
  T value(T v) ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS {
    m_state.calls[m_index].result = v ? 0 : -1;
    return v;
  }
  void setResult(int result) ZEPHLIN_NO_THREAD_SAFETY_ANALYSIS { m_state.calls[m_index].result = result; }

 private:
  State& m_state;
  size_t m_index = 0;
  bool m_injected = false;
  int m_code = 0;
};

}  // namespace mobilebridge
