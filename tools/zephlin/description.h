// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the tool tells the user about a disk-mode iPod's description, which
// the library reads (<zephlin/disk_description.h>).
#include "advice.h"

#include <zephlin/disk_description.h>

#include <QList>

namespace ztool {

// What stood in the way, each with its fix: a description file that is
// there but could not be used, a volume mounted read-only, and a SCSI query
// that this user was refused (then the udev rule is named). A missing file
// and a device that gave nothing over SCSI are no problem.
QList<Advice> descriptionProblems(const DiskDescription& description);

}  // namespace ztool
