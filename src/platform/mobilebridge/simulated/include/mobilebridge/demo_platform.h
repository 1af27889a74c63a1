// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one header of the bridge that the zephlin tool includes beside the
// library's exported ones: the simulated devices its --demo puts in place of
// the real platform, and the two things of the real platform the tool needs
// without going through the library: where usbmuxd is looked for (so that
// the tool can say clearly when nothing answers there) and the release of
// the real backend before the process ends.
#include <mobilebridge/simulated_backend.h>
#include <mobilebridge/usbmuxd_address.h>

#include <memory>

namespace mobilebridge {

// Makes `backend` the bridge's backend in place of the default one, until
// releaseBackend. Any thread.
void installDemoBackend(std::shared_ptr<SimulatedBackend> backend);

// Releases the installed backend, simulated or real, which stops its
// threads; the next bridge call that needs one makes the default backend
// again. Call when no device object uses the backend any more.
void releaseBackend();

}  // namespace mobilebridge
