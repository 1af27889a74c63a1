// SPDX-License-Identifier: LGPL-2.1-or-later
// The volumes whose mount paths are not UTF-8: those of the scanner's list
// that have no text.
#include <zephlin/volume_paths.h>

#include "diskmode/mounted_volumes.h"

QList<QByteArray> getVolumesNotUtf8() {
  QList<QByteArray> paths;
  for (const ScannedVolume& v : scannedVolumes())
    if (v.path.isEmpty() && !v.bytes.isEmpty()) paths << v.bytes;
  return paths;
}
