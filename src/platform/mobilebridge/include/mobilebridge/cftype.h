// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Small helpers over framework values (libplist nodes): an owner, a builder
// and a reader. They never throw, and every operation on a missing or
// wrongly typed value gives an empty result instead of touching it.

#include <mobilebridge/export.h>

#include <plist/plist.h>

#include <QString>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

// The text of a dictionary key node (PLIST_KEY), up to its first NUL byte and
// at most `limit` bytes. libplist's own key getters abort the process on a
// key whose bytes hold a NUL, which a binary property list from a device can
// carry; this reads the key without them. False, with `text` empty, for a
// null node, a node of another type or a key longer than `limit`.
MOBILEBRIDGE_EXPORT bool plistKeyText(plist_t key, std::string& text, size_t limit);

// The bytes of a string node (PLIST_STRING) up to its first NUL byte, in
// place, whole up to the one limit for texts from outside
// (plistgate::kMaxTextBytes, plistgate/text_limit.h): null, with `length` 0,
// for a null node, a node of another type and a text over the limit, which
// is refused with one log line (tag "zephlin", level 1). A list from outside
// whose texts hold a NUL byte is said so in the log by the gate, so no text
// is cut short without a word. Unlike libplist's own getter it does not abort
// the process on a string whose bytes hold a NUL, and it does not trust the
// recorded length alone: libplist's copy of a UTF-16 text holding U+0000
// cuts the bytes at the NUL but keeps the full length.
MOBILEBRIDGE_EXPORT const char* plistStringBytes(plist_t string, size_t& length);

// The same bytes as a text of its own; empty where plistStringBytes is null.
MOBILEBRIDGE_EXPORT std::string plistStringText(plist_t string);

// A deep copy of `node` in which every key and string holds its text up to
// its first NUL byte, stored the way libplist stores a text of its own. A
// string or key read from a device can hold a NUL; for a UTF-16 text
// libplist records the full length, its own copy keeps that length beside a
// buffer cut at the NUL, and its serialisers then read past the buffer.
// Trees that leave the library as text are written from this copy. Null for a null node, for containers nested deeper than
// `maxDepth`, and for a dictionary key longer than `keyLimit` bytes.
MOBILEBRIDGE_EXPORT plist_t plistCopyByText(plist_t node, int maxDepth, size_t keyLimit);

// Reads the keys of one dictionary in its order, as plistKeyText does, but
// first tries the key found at the same place of the last dictionary of the
// same size read on this thread that began with the same key (a few such
// shapes are kept per size): a key equal to that text takes one
// comparison instead of one per byte, and one that differs takes the bytes
// it shares with it in a few. Domains are read again on every arrival and
// open, and the format dictionaries of an array share their keys, so most
// keys are found this way. A wrong guess costs a few comparisons, never a
// wrong key. Measured without it (callgrind, benchmark release build):
// parseDictionary of the eleven domains loadIPhoneInfo reads, 1.98 M
// instructions instead of 1.45 M; the parse_dictionary benchmark 1.9-2.1x
// plist_copy instead of 1.2x; set_asset_metrics 51-53 us instead of 36 us.
// Not shared between threads.
class MOBILEBRIDGE_EXPORT PlistKeyReader {
 public:
  explicit PlistKeyReader(uint32_t entries);
  ~PlistKeyReader();
  PlistKeyReader(const PlistKeyReader&) = delete;
  PlistKeyReader& operator=(const PlistKeyReader&) = delete;
  // The next entry's key, as plistKeyText(key, text, limit).
  bool next(plist_t key, std::string& text, size_t limit);

 private:
  std::vector<std::string>* m_known;  // this thread's keys of the last dictionary of this size
  size_t m_index = 0;
};

// Calls visit(key, keyRead, value) for every entry of a dictionary, in its
// order. Keys are read as plistKeyText reads them (with PlistKeyReader);
// `keyRead` is false, and `key` empty, when a key could not be read within
// `limit` bytes. Nothing happens for a null node or one that is not a
// dictionary.
template <typename Visit>
void plistForEachEntry(plist_t dict, size_t limit, Visit&& visit) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dict, &iter);
  if (!iter) return;
  PlistKeyReader keys(plist_dict_get_size(dict));
  std::string key;
  for (;;) {
    plist_t value = nullptr;
    plist_dict_next_item(dict, iter, nullptr, &value);  // no key: its getter aborts on a NUL
    if (!value) break;
    const bool keyRead = keys.next(plist_dict_item_get_key(value), key, limit);
    visit(static_cast<const std::string&>(key), keyRead, value);
  }
  std::free(iter);
}

// Calls visit(element) for every element of an array, in its order; false
// from visit stops. Nothing happens for a null node or one that is not an
// array. A parsed array keeps its elements in a list without an index, so
// plist_array_get_item walks the list from its start: reading an array by
// index takes time in the square of its length, which a device's array of
// 100000 numbers turns into minutes. This walk takes each step once.
template <typename Visit>
void plistForEachElement(plist_t array, Visit&& visit) {
  if (!array || plist_get_node_type(array) != PLIST_ARRAY) return;
  plist_array_iter iter = nullptr;
  plist_array_new_iter(array, &iter);
  if (!iter) return;
  for (;;) {
    plist_t element = nullptr;
    plist_array_next_item(array, iter, &element);
    if (!element || !visit(element)) break;
  }
  std::free(iter);
}

// Owns at most one framework value and frees it (plist_free) when it is
// replaced or when the holder is destroyed. Movable, not copyable.
class MOBILEBRIDGE_EXPORT CFTypeHolder {
 public:
  CFTypeHolder() = default;
  // Takes ownership of `value` (may be null).
  explicit CFTypeHolder(plist_t value);
  ~CFTypeHolder();
  CFTypeHolder(CFTypeHolder&& other) noexcept;
  CFTypeHolder& operator=(CFTypeHolder&& other) noexcept;
  CFTypeHolder(const CFTypeHolder&) = delete;
  CFTypeHolder& operator=(const CFTypeHolder&) = delete;

  // Frees what is held and holds a new empty dictionary; returns it
  // (borrowed: it stays with the holder).
  plist_t createDict();
  // Frees what is held and takes ownership of `value` (may be null).
  void holdValue(plist_t value);
  // The held value (borrowed), or null.
  plist_t refValue() const;
  // Gives up ownership: returns the held value, which the caller now frees.
  plist_t takeValue();

 private:
  plist_t m_value = nullptr;
};

// Builds inside a borrowed dictionary or array. A setter on null or on a value
// of the wrong kind does nothing and returns false or an invalid setter.
class MOBILEBRIDGE_EXPORT CFTypeSetter {
 public:
  // `container` is borrowed: a dictionary or an array.
  explicit CFTypeSetter(plist_t container = nullptr);

  bool valid() const;
  plist_t ref() const;

  // Dictionary: stores a new empty dictionary (or array) under `key`,
  // replacing what was there, and returns a setter for it.
  CFTypeSetter createKeyDict(const char* key);
  CFTypeSetter createKeyArray(const char* key);
  // Dictionary: stores a string under `key`.
  bool setKeyString(const char* key, const char* value);
  // Dictionary: stores `value` under `key`, taking ownership of it (it is
  // freed when it cannot be stored).
  bool setKeyValue(const char* key, plist_t value);
  // Array: appends a string.
  bool appendString(const char* value);

 private:
  plist_t m_container;
};

// Reads a borrowed value: navigation gives further readers, all borrowed
// from the same tree. A reader at a position where no value exists is
// invalid and answers every question with an empty result.
class MOBILEBRIDGE_EXPORT CFTypeAccess {
 public:
  CFTypeAccess() = default;
  explicit CFTypeAccess(plist_t value);
  void init(plist_t value);

  // Whether a value exists at this position.
  bool valid() const;
  plist_t ref() const;
  // The value's node type; PLIST_NONE when invalid.
  plist_type type() const;

  // The entry `key` of a dictionary; invalid when this is not a dictionary
  // or the key is missing.
  CFTypeAccess dictKey(const char* key) const;
  // Element `index` of an array; invalid when out of range or not an array.
  CFTypeAccess arrayAt(int index) const;
  // Element count of an array; -1 when this is not an array.
  int arraySize() const;
  // Text of a string (or of a dictionary key); empty for anything else.
  QString string() const;
  // Fills `keys` and `values` with a dictionary's keys (readable with
  // string()) and values, in the dictionary's order, both of equal length.
  // Gives false, with both vectors emptied, when this is not a dictionary.
  bool keysAndValues(std::vector<CFTypeAccess>& keys, std::vector<CFTypeAccess>& values) const;

 private:
  plist_t m_value = nullptr;
};
