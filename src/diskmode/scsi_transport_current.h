// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/scsi_transport.h>

#include <memory>

// The transport installed with setScsiTransport, or the system's SG_IO
// transport when none is. Never null.
std::shared_ptr<ScsiTransport> currentScsiTransport();
