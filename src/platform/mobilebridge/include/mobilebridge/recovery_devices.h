// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The devices waiting in recovery or DFU mode, as libirecovery reports them,
// for any backend that reports them as libirecovery does.
//
// libirecovery 1.0.0 reports an arrival with the USB product id of the mode
// the device is in, but a removal with mode 0: only the ECID names the
// device that left. The table therefore resolves a removal by its ECID to
// the entry the device arrived as, so that the disconnect of the right mode
// is raised. A removal that does carry a known mode (later releases) picks
// the entry of that mode when one is present.
//
// Each ECID and kind keeps one entry, and so one handle, for the life of the
// table: a handle stays valid after its device has gone, and the same device
// in the same mode comes back under the same handle.
//
// Thread-safe: every operation takes the table's own lock, and none calls
// out while holding it.

#include <mobilebridge/export.h>
#include <mobilebridge/types.h>
#include <zephlin/annotated_mutex.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mobilebridge {

// USB product ids of the modes a device can wait in.
enum : int {
  kUsbModeDfu = 0x1227,
  kUsbModePreDfu = 0x1222,
  kUsbModeRecoveryFirst = 0x1280,
  kUsbModeRecoveryLast = 0x1283,
};

class MOBILEBRIDGE_EXPORT RecoveryDeviceTable {
 public:
  enum class Kind { Dfu, Recovery };

  struct Entry {
    am_recovery_device* device = nullptr;  // null: nothing to report
    uint64_t ecid = 0;
    Kind kind = Kind::Dfu;
    bool present = false;
  };

  RecoveryDeviceTable();
  ~RecoveryDeviceTable();
  RecoveryDeviceTable(const RecoveryDeviceTable&) = delete;
  RecoveryDeviceTable& operator=(const RecoveryDeviceTable&) = delete;

  // The kind of a USB product id; false for an id of neither kind.
  static bool kindOfMode(int mode, Kind* kind);

  // A device arrived in `mode`. Gives its entry, now present, when the
  // arrival is to be announced; an entry with a null device when the mode is
  // of neither kind or the device is already present in that mode. A new
  // entry takes `handle` when one is given (a backend with handles of its
  // own), else a handle of the table's.
  Entry arrived(uint64_t ecid, int mode, am_recovery_device* handle = nullptr);
  // A device left; `mode` may be 0. Gives its entry, now absent, when the
  // departure is to be announced; an entry with a null device when no
  // device with that ECID is present.
  Entry removed(uint64_t ecid, int mode);

  // The entry behind a handle; false for a handle the table never gave.
  bool find(am_recovery_device* device, Entry* entry) const;
  // The entries present now, in the order they arrived.
  std::vector<Entry> presentEntries() const;

 private:
  struct Record;
  mutable zephlin::Mutex m_mutex;
  std::vector<std::unique_ptr<Record>> m_records ZEPHLIN_GUARDED_BY(m_mutex);
  uint64_t m_arrivals ZEPHLIN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace mobilebridge
