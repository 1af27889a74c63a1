// SPDX-License-Identifier: LGPL-2.1-or-later
// Chooses the backend that Load() installs when the host installed none: the
// libimobiledevice backend for real devices when the bridge is built with it,
// otherwise the simulated one.
#include "mobilebridge/backend.h"

#ifdef MOBILEBRIDGE_WITH_IMOBILEDEVICE
#include "imobiledevice/imobiledevice_backend.h"
#else
#include "mobilebridge/simulated_backend.h"
#endif

namespace mobilebridge {

std::shared_ptr<Backend> makeDefaultBackend() {
#ifdef MOBILEBRIDGE_WITH_IMOBILEDEVICE
  return makeImobiledeviceBackend();
#else
  return std::make_shared<SimulatedBackend>();
#endif
}

}  // namespace mobilebridge
