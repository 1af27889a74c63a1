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

// A leaf lock: nothing is called out while it is held.
zephlin::Mutex g_notesMutex;
std::map<const IPod*, Notes> g_notes ZEPHLIN_GUARDED_BY(g_notesMutex);

template <typename Change>
void edit(const IPod* device, Change change) {
  if (!device) return;
  zephlin::MutexLock lock(g_notesMutex);
  Notes& notes = g_notes[device];
  change(notes);
  if (notes.arrivalFailure.isEmpty() && !notes.appListCut) g_notes.erase(device);
}

Notes notesOf(const IPod* device) {
  zephlin::MutexLock lock(g_notesMutex);
  const auto it = g_notes.find(device);
  return it == g_notes.end() ? Notes() : it->second;
}

}  // namespace

void noteArrivalFailure(const IPod* device, const QString& failure) {
  edit(device, [&](Notes& notes) { notes.arrivalFailure = failure; });
}

void noteAppListCut(const IPod* device, bool cut) {
  edit(device, [&](Notes& notes) { notes.appListCut = cut; });
}

void forgetNotes(const IPod* device) {
  zephlin::MutexLock lock(g_notesMutex);
  g_notes.erase(device);
}

QString IPod::getArrivalFailure() const { return notesOf(this).arrivalFailure; }

bool IPod::isAppListCut() const { return notesOf(this).appListCut; }
