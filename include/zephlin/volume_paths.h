// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

/// @file
/// Mounted volumes the library cannot name. The library names a volume by
/// its mount path as text (QString, from UTF-8); a volume mounted at a path
/// whose bytes are not UTF-8 is therefore never announced. This tells a host
/// which such volumes there are, so it can say so instead of staying silent.
/// The symbols carry the version ZEPHLIN_1.1.
#include <zephlin/export.h>

#include <QByteArray>
#include <QList>

/// The mount paths, byte for byte, of the volumes that the scanner would
/// consider (see get_mounted_volumes) but cannot hand on because the paths
/// are not UTF-8, in the source's order. Read from the same list the
/// scanner reads, again only when the mount table changed. Any thread.
ZEPHLIN_EXPORT QList<QByteArray> getVolumesNotUtf8();
