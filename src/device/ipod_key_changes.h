// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A process-wide count of changes to device objects' own mount points, so
// that an index of devices by key knows when to build itself again.
#include <cstdint>

namespace device {

uint64_t keyChanges();
void noteKeyChange();

}  // namespace device
