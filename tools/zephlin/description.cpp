// SPDX-License-Identifier: LGPL-2.1-or-later
#include "description.h"

#include "system_checks.h"

namespace ztool {

// Collects advice on what hindered reading a volume's description: first the read-only note if the
// mount calls for it, then one entry per troubled attempt, in attempt order. A status with no case
// of its own lands in the default and is reported as ignored.
QList<Advice> descriptionProblems(const DiskDescription& d) {
  QList<Advice> problems;
  if (mountedReadOnly(d.mountPoint)) problems << readOnlyAdvice(d.mountPoint);
  for (const DiskDescriptionAttempt& a : d.attempts) {
    switch (a.status) {
      case DISK_DESCRIPTION_READ:
      case DISK_DESCRIPTION_MISSING:
      case DISK_DESCRIPTION_NO_ANSWER:
      case DISK_DESCRIPTION_NOT_ASKED:
        break;
      case DISK_DESCRIPTION_ACCESS_DENIED:
        problems << scsiAccessAdvice(a.path);
        break;
      default:
        problems << Advice{QString("%1 %2; it was ignored")
                               .arg(a.path, QString::fromUtf8(diskDescriptionStatusText(a.status))),
                           {}};
        break;
    }
  }
  return problems;
}

}  // namespace ztool
