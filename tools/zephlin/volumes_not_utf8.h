// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Volumes mounted at paths that are not UTF-8 (<zephlin/volume_paths.h>):
// the library cannot announce them, so the tool says so, with the path's
// bytes as \xNN.
#include <QByteArray>
#include <QString>

#include <set>

namespace ztool {

// "the volume mounted at <path> is not watched: ..." as shown on a terminal.
QString notUtf8VolumeText(const QByteArray& path);

// Tells each such volume once, as a note; later calls tell only those not
// told before.
class VolumesNotUtf8 {
 public:
  void tell();

 private:
  std::set<QByteArray> m_told;
};

}  // namespace ztool
