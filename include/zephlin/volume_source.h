// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>

#include <QStringList>

#include <memory>

// Where the volume scanner learns which removable volumes are mounted. The
// library's own source reads the Linux mount table; a host or a test may
// install another.
//
// What counts as a volume in the mount table: a file system on a block
// device (its source names a node under /dev), mounted from the file
// system's own root, whose device is removable or attached over USB (as
// sysfs says), or that is mounted under /media or /run/media. Where mounts
// are stacked on one path, only the top one; a file system mounted at
// several places counts once, at its first mount. Nothing else is ever
// announced: internal disks mounted elsewhere, network, FUSE and virtual
// file systems, bind mounts of a folder. (describeDiskDevice and
// readDiskDescription describe any folder all the same.)
class ZEPHLIN_EXPORT VolumeSource {
 public:
  virtual ~VolumeSource();
  // Whether the list may differ from the one volumes() gave last. Called on
  // every scanner pass (every 500 microseconds), so it must be cheap.
  virtual bool changed() = 0;
  // The mount paths of the mounted removable media, in a stable order.
  virtual QStringList volumes() = 0;
};

// Appends the mount paths of the mounted removable media to `list` (entries
// already there stay) and gives their number. Thread-safe.
ZEPHLIN_EXPORT int get_mounted_volumes(QStringList& list);

// setVolumeSource, which installs another implementation, is declared in
// <zephlin/testing.h>.
