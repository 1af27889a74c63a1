// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/mobile_types.h>

#include <atomic>
#include <cstdint>

// The per-device mobile record. Created zero-filled by the manager on every
// connected message and attached to the device object, which keeps it (and
// every record attached before it) alive until the device object is
// destroyed. The host may store a file-service connection in afcHandle and set
// the two flags; the library only reads them.
//
// notifyConnection is stored by the manager while the host may already be
// syncing through the record on another thread, so it is atomic; it has the
// size and alignment of a 32-bit connection, keeping the record's layout.
// A record is created zero-filled and copies field by field.
struct _mobile_t {
  AFCConnectionRef afcHandle = nullptr;     // file-service connection, stored by the host
  am_device* device = nullptr;              // the bridge's device handle
  std::atomic<uint32_t> notifyConnection{0};  // notification-proxy service connection, 0 for none
  uint64_t lockFileRef = 0;                 // open sync-lock file, 0 for none
  int32_t wifiSyncSupported = 0;            // host-set flag
  int32_t airTrafficSupported = 0;          // host-set flag

  _mobile_t() = default;
  _mobile_t(const _mobile_t& other) { *this = other; }
  _mobile_t& operator=(const _mobile_t& other) {
    afcHandle = other.afcHandle;
    device = other.device;
    notifyConnection.store(other.notifyConnection.load());
    lockFileRef = other.lockFileRef;
    wifiSyncSupported = other.wifiSyncSupported;
    airTrafficSupported = other.airTrafficSupported;
    return *this;
  }
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && alignof(std::atomic<uint32_t>) == alignof(uint32_t),
              "the mobile record keeps its layout");
