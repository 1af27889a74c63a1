// SPDX-License-Identifier: LGPL-2.1-or-later
#include <mobilebridge/demo_platform.h>

#include <mobilebridge/backend.h>

#include <utility>

namespace mobilebridge {

// The shared pointer is moved on to setBackend, so this function keeps no reference of its own.
void installDemoBackend(std::shared_ptr<SimulatedBackend> backend) { setBackend(std::move(backend)); }

void releaseBackend() { setBackend(nullptr); }

}  // namespace mobilebridge
