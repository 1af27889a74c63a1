// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Converters from framework values (libplist nodes) into DeviceInfos trees.
//
// Every value gets a text form: "1"/"0" for booleans, decimal for numbers,
// UTF-8 for strings, base64 for data. What is no such text is not stored at
// all, so that it reads as absent: a real number outside the signed 64-bit
// range (or not finite), and a string longer than 16,384 bytes (the one
// limit for texts from outside; each refusal logs one line, tag "zephlin",
// level 1). Strings up to the limit are read whole, up to a NUL byte they
// may hold (the parsing gate logs lists whose texts hold one). Dictionary keys are read as UTF-8 of at most
// 255 bytes; a longer key becomes the empty text. Containers become nodes
// whose `value` is their own key and whose `children` hold their entries.
// Nesting is bounded: containers more than 64 levels below the value passed
// in are skipped, so a hostile device cannot exhaust the stack.
//
// Ownership: the converters only borrow the values they are given; they free
// nothing and keep no reference. They write into the caller's map, which the
// caller must keep other threads away from during the call. A null value, or
// a value of another type than the converter reads, leaves the map as it was.

#include <zephlin/device_infos.h>
#include <zephlin/export.h>

#include <plist/plist.h>

#include <QMap>
#include <QString>

// Stores a boolean leaf under `key`; a null key stores it under the empty key.
ZEPHLIN_EXPORT void parseCFBool(plist_t value, char const* key, QMap<QString, DeviceInfos>& map);
// Stores the base64 text of data under `key` (null key: the empty key). Data
// without a byte buffer stores nothing.
ZEPHLIN_EXPORT void parseCFData(plist_t value, char const* key, QMap<QString, DeviceInfos>& map);
// Stores the elements of an array into `map`, visiting them from the last to
// the first: strings and numbers keyed by their own text (kept if already
// present), dictionaries keyed by the text of their "FormatId" entry (always
// replacing). Other element types are skipped.
ZEPHLIN_EXPORT void parseCFArray(plist_t array, QMap<QString, DeviceInfos>& map);

extern "C" {

// Stores a number leaf under `key`; a null key stores nothing.
ZEPHLIN_EXPORT void parseCFNumber(plist_t value, char const* key, QMap<QString, DeviceInfos>& map);
// Stores a string leaf under `key`; a null key stores nothing.
ZEPHLIN_EXPORT void parseCFString(plist_t value, char const* key, QMap<QString, DeviceInfos>& map);
// Stores every entry of a dictionary into `map`; nested arrays and
// dictionaries become child nodes. Dates and other types are skipped.
ZEPHLIN_EXPORT void parseDictionary(plist_t dictionary, QMap<QString, DeviceInfos>& map);
// Stores every leaf of a dictionary into `map` under a dotted key path
// ("keyPath.name", or "name" when keyPath is blank). Booleans are skipped;
// arrays store their elements at the top level of `map`, without a prefix.
ZEPHLIN_EXPORT void parseDictionaryWithKeyPath(plist_t dictionary, QMap<QString, DeviceInfos>& map, QString keyPath);

}  // extern "C"
