// SPDX-License-Identifier: LGPL-2.1-or-later
#include "volumes_not_utf8.h"

#include "output.h"
#include "terminal_text.h"

#include <zephlin/volume_paths.h>

namespace ztool {

// Words and prints the notes on volumes whose paths are not UTF-8, remembering the paths already
// told.
QString notUtf8VolumeText(const QByteArray& path) {
  return terminalText("the volume mounted at ") + terminalBytes(path) +
         terminalText(" is not watched: its path is not UTF-8, and the library names volumes by their paths as "
                      "text. Mount it at a folder whose name is UTF-8.");
}

// Paths are never forgotten, so a volume mounted again at the same path is not told twice.
void VolumesNotUtf8::tell() {
  for (const QByteArray& path : getVolumesNotUtf8())
    if (m_told.insert(path).second) printNoteShown(notUtf8VolumeText(path));
}

}  // namespace ztool
