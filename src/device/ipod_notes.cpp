// SPDX-License-Identifier: LGPL-2.1-or-later
// Notes kept for device objects beside their fields.
#include "device/ipod_notes.h"

#include <zephlin/annotated_mutex.h>
#include <zephlin/ipod.h>

#include <map>

namespace {

struct Notes {
  QString arrivalFailure;
  bool appListCut = false;
};

struct NoteTable {
  // A leaf lock: nothing is called out while it is held.
  zephlin::Mutex mutex;
  std::map<const IPod*, Notes> notes ZEPHLIN_GUARDED_BY(mutex);
};

// Never destroyed: a device worker that a bounded shutdown left behind may
// still destroy its device (and forget its notes) while the process exits.
NoteTable& table() {
  static auto* t = new NoteTable;
  return *t;
}

template <typename Change>
void edit(const IPod* device, Change change) {
  if (!device) return;
  NoteTable& t = table();
  zephlin::MutexLock lock(t.mutex);
  Notes& notes = t.notes[device];
  change(notes);
  if (notes.arrivalFailure.isEmpty() && !notes.appListCut) t.notes.erase(device);
}

Notes notesOf(const IPod* device) {
  NoteTable& t = table();
  zephlin::MutexLock lock(t.mutex);
  const auto it = t.notes.find(device);
  return it == t.notes.end() ? Notes() : it->second;
}

}  // namespace

void noteArrivalFailure(const IPod* device, const QString& failure) {
  edit(device, [&](Notes& notes) { notes.arrivalFailure = failure; });
}

void noteAppListCut(const IPod* device, bool cut) {
  edit(device, [&](Notes& notes) { notes.appListCut = cut; });
}

void forgetNotes(const IPod* device) {
  NoteTable& t = table();
  zephlin::MutexLock lock(t.mutex);
  t.notes.erase(device);
}

QString IPod::getArrivalFailure() const { return notesOf(this).arrivalFailure; }

bool IPod::isAppListCut() const { return notesOf(this).appListCut; }
