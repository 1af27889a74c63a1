// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The library's side of <zephlin/unmounted_ipods.h>: the listing, with the
// places it reads given, and what tells two listings apart.
#include <zephlin/unmounted_ipods.h>

#include <string>

// The iPods of the sysfs tree at `sysfsRoot` (see the header) none of whose
// disk and partitions is the device of a mount of the table at `mountTable`;
// node names are under `devRoot`.
QList<UnmountedIPod> findUnmountedIPods(const std::string& sysfsRoot, const char* mountTable,
                                        const QString& devRoot = "/dev");

// What differs between two listings: the iPods of `after` that `before`
// lacks, and those of `before` that `after` lacks.
void unmountedIPodChanges(const QList<UnmountedIPod>& before, const QList<UnmountedIPod>& after,
                          QList<UnmountedIPod>& appeared, QList<UnmountedIPod>& left);
