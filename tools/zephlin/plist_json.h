// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Property-list nodes (libplist) as JSON values and as short text, for the
// codec description.
#include <QJsonValue>
#include <QString>

#include <plist/plist.h>

namespace ztool {

// Dictionaries become objects, arrays arrays, booleans, numbers and strings
// themselves; data becomes base64 text, dates seconds since 2001. A stray
// key node (older firmware puts some in arrays) becomes its text. Null gives
// a JSON null.
QJsonValue plistToJson(plist_t node);

// One line: "Mono yes, MaximumSampleRate 48000, LC {VariableBitRate yes}".
QString plistToText(plist_t node);

}  // namespace ztool
