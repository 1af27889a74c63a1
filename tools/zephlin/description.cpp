// SPDX-License-Identifier: LGPL-2.1-or-later
#include "description.h"

#include "system_checks.h"

namespace ztool {

// Turns the outcome of reading a disk-mode iPod's description into messages for the user, a
// read-only mount first and then the attempts in their order; Host prints each as a note when the
// device arrives, and an empty list means there is nothing to tell.
QStringList descriptionProblems(const DiskDescription& d) {
  QStringList problems;
  const QString readOnly = readOnlyProblem(d.mountPoint);
  if (!readOnly.isEmpty()) problems << readOnly;
  for (const DiskDescriptionAttempt& a : d.attempts) {
    switch (a.status) {
      case DISK_DESCRIPTION_READ:
      case DISK_DESCRIPTION_MISSING:
      case DISK_DESCRIPTION_NO_ANSWER:
      case DISK_DESCRIPTION_NOT_ASKED:
        break;
      case DISK_DESCRIPTION_ACCESS_DENIED:
        problems << QString("the iPod at %1 could not be asked for its description over SCSI: this user may not "
                            "open its SCSI node. Install the udev rule " ZEPHLIN_IPOD_UDEV_RULE
                            " that comes with libzephlin into /usr/lib/udev/rules.d, run "
                            "'sudo udevadm control --reload', then plug the iPod in again.")
                        .arg(a.path);
        break;
      // Every status without a case of its own lands here, so one newly added to the library is
      // reported until it is listed above.
      default:
        problems << QString("%1 %2; it was ignored")
                        .arg(a.path, QString::fromUtf8(diskDescriptionStatusText(a.status)));
        break;
    }
  }
  return problems;
}

}  // namespace ztool
