// SPDX-License-Identifier: LGPL-2.1-or-later
// Chooses the backend that Load() installs when the host installed none: the
// libimobiledevice backend for real devices when the bridge is built with
// it. Without it there is none: the simulated backend is a separate library
// for tests and demonstrations, installed explicitly with setBackend.
#include "mobilebridge/backend.h"

#ifdef MOBILEBRIDGE_WITH_IMOBILEDEVICE
#include "imobiledevice/imobiledevice_backend.h"
#endif

namespace mobilebridge {

std::shared_ptr<Backend> makeDefaultBackend() {
#ifdef MOBILEBRIDGE_WITH_IMOBILEDEVICE
  return makeImobiledeviceBackend();
#else
  return nullptr;
#endif
}

}  // namespace mobilebridge
