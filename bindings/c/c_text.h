// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Buffers the C interface allocates for the host (released with
// zephlin_free), not exported.
#include <zephlin/device_infos.h>
#include <zephlin/zephlin_c.h>

#include <plist/plist.h>

#include <QByteArray>
#include <QMap>
#include <QString>

namespace cbind {

// A malloc'd, NUL-terminated copy of `bytes` into *out.
zephlin_error copyText(const QByteArray& bytes, char** out);
// The node (borrowed) as an XML property list into *out.
zephlin_error plistXml(plist_t node, char** out);
// A device-information tree as an XML property list: leaves as strings,
// containers as dictionaries of their children.
zephlin_error treeXml(const QMap<QString, DeviceInfos>& tree, char** out);

// The bytes a text and its NUL take in a block of texts.
inline size_t placedSize(const QByteArray& text) { return static_cast<size_t>(text.size()) + 1; }
// Copies `text` and its NUL to `next`, a block sized with placedSize, and
// moves `next` past them; the copy.
const char* placeText(char*& next, const QByteArray& text);

}  // namespace cbind
