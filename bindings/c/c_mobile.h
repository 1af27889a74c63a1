// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The file-service connection the C interface opens for a device
// (zephlin_device_open_files) is its own to close (not exported).
class IIPod;

namespace cbind {

// Closes the connection stored in the object's mobile record, if any.
void closeFiles(IIPod* object);

}  // namespace cbind
