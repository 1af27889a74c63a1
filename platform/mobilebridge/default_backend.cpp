// Chooses the backend that Load() installs when the host installed none.
#include "mobilebridge/backend.h"

namespace mobilebridge {

// PENDING(mobile): returns the libimobiledevice backend when built with it,
// otherwise the simulated backend. Replaced when those backends land.
std::shared_ptr<Backend> makeDefaultBackend() { return nullptr; }

}  // namespace mobilebridge
