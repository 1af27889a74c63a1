// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the library notes about one device object beside its fields (the
// object's layout is part of the interface): why its last arrival fell
// short, and whether its last application listing was cut. Read through
// IPod::getArrivalFailure and IPod::isAppListCut; not exported.

#include <QString>

class IPod;

// The description of the failure that ended the device's last arrival
// short (empty: none did, or it connected since).
void noteArrivalFailure(const IPod* device, const QString& failure);
// Whether the last listing of the device's applications stopped at its
// bound and left some out.
void noteAppListCut(const IPod* device, bool cut);
// Forgets the device's notes (its destruction).
void forgetNotes(const IPod* device);
