// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/mobile_types.h>

#include <cstdint>

// The per-device mobile record. Created zero-filled by the manager on every
// connected message and attached to the device object, which keeps it (and
// every record attached before it) alive until the device object is
// destroyed. The host may store a file-service connection in afcHandle and set
// the two flags; the library only reads them.
struct _mobile_t {
  AFCConnectionRef afcHandle;    // file-service connection, stored by the host
  am_device* device;             // the bridge's device handle
  uint32_t notifyConnection;     // notification-proxy service connection, 0 for none
  uint64_t lockFileRef;          // open sync-lock file, 0 for none
  int32_t wifiSyncSupported;     // host-set flag
  int32_t airTrafficSupported;   // host-set flag
};
