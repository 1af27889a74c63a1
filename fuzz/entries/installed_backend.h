// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A fresh simulated backend installed as the bridge's backend for one run
// of an entry, and taken out again when the run ends.
#include <mobilebridge/backend.h>
#include <mobilebridge/simulated_backend.h>

#include <memory>

namespace fuzzentry {

struct InstalledBackend {
  std::shared_ptr<mobilebridge::SimulatedBackend> backend = std::make_shared<mobilebridge::SimulatedBackend>();
  InstalledBackend() { mobilebridge::setBackend(backend); }
  ~InstalledBackend() { mobilebridge::setBackend(nullptr); }
  InstalledBackend(const InstalledBackend&) = delete;
  InstalledBackend& operator=(const InstalledBackend&) = delete;
};

}  // namespace fuzzentry
