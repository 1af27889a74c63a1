// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery and DFU devices by ECID and the mode they arrived in.
#include "mobilebridge/recovery_devices.h"

#include <algorithm>

namespace mobilebridge {

// Keeps one heap record for each pair of ECID and kind, and turns arrivals and removals into
// announcements by flipping its present flag. Callers receive copies of the entry, so they can use
// them after the lock is released. Records are never erased, and unique_ptr keeps each at a fixed
// address while the vector grows, which matters because that address can itself serve as the
// handle.
struct RecoveryDeviceTable::Record {
  Entry entry;
  uint64_t arrival = 0;  // order of the last arrival
};

// Defaulted here, not in the header, because destroying the unique_ptr elements needs Record to be
// complete.
RecoveryDeviceTable::RecoveryDeviceTable() = default;
RecoveryDeviceTable::~RecoveryDeviceTable() = default;

bool RecoveryDeviceTable::kindOfMode(int mode, Kind* kind) {
  Kind found;
  if (mode == kUsbModeDfu || mode == kUsbModePreDfu)
    found = Kind::Dfu;
  else if (mode >= kUsbModeRecoveryFirst && mode <= kUsbModeRecoveryLast)
    found = Kind::Recovery;
  else
    return false;
  if (kind) *kind = found;
  return true;
}

RecoveryDeviceTable::Entry RecoveryDeviceTable::arrived(uint64_t ecid, int mode, am_recovery_device* handle) {
  Kind kind;
  if (!kindOfMode(mode, &kind)) return Entry{};
  zephlin::MutexLock lock(m_mutex);
  Record* record = nullptr;
  for (const auto& candidate : m_records)
    if (candidate->entry.ecid == ecid && candidate->entry.kind == kind) record = candidate.get();
  if (!record) {
    m_records.push_back(std::make_unique<Record>());
    record = m_records.back().get();
    // The record's own address, when used, is an identity only: no am_recovery_device lives there
    // to be read. A handle passed for an existing record is ignored.
    record->entry.device = handle ? handle : reinterpret_cast<am_recovery_device*>(record);
    record->entry.ecid = ecid;
    record->entry.kind = kind;
  }
  if (record->entry.present) return Entry{};
  record->entry.present = true;
  // Counts up under the lock, so a returning device moves to the end of presentEntries().
  record->arrival = ++m_arrivals;
  return record->entry;
}

RecoveryDeviceTable::Entry RecoveryDeviceTable::removed(uint64_t ecid, int mode) {
  Kind kind;
  const bool knownMode = kindOfMode(mode, &kind);
  zephlin::MutexLock lock(m_mutex);
  // With mode 0, an ECID present as Dfu (arrival 3) and as Recovery (arrival 5) gives up the
  // Recovery entry.
  Record* chosen = nullptr;
  for (const auto& candidate : m_records) {
    const Entry& entry = candidate->entry;
    if (entry.ecid != ecid || !entry.present) continue;
    if (knownMode && entry.kind == kind) {
      chosen = candidate.get();
      break;
    }
    // Without a usable mode, the device that arrived last under this ECID
    // is the one that left.
    if (!chosen || candidate->arrival > chosen->arrival) chosen = candidate.get();
  }
  if (!chosen) return Entry{};
  chosen->entry.present = false;
  return chosen->entry;
}

bool RecoveryDeviceTable::find(am_recovery_device* device, Entry* entry) const {
  if (!device) return false;
  zephlin::MutexLock lock(m_mutex);
  for (const auto& candidate : m_records)
    if (candidate->entry.device == device) {
      if (entry) *entry = candidate->entry;
      return true;
    }
  return false;
}

std::vector<RecoveryDeviceTable::Entry> RecoveryDeviceTable::presentEntries() const {
  zephlin::MutexLock lock(m_mutex);
  // Sorts pointers because the arrival number is in Record, not in Entry; they are used only under
  // the lock.
  std::vector<const Record*> present;
  for (const auto& candidate : m_records)
    if (candidate->entry.present) present.push_back(candidate.get());
  std::sort(present.begin(), present.end(), [](const Record* a, const Record* b) { return a->arrival < b->arrival; });
  std::vector<Entry> entries;
  for (const Record* record : present) entries.push_back(record->entry);
  return entries;
}

}  // namespace mobilebridge
