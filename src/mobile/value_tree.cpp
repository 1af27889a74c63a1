// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversion of framework values (libplist nodes) into DeviceInfos trees.
#include <zephlin/value_tree.h>

#include "mobile/number_value.h"

#include <mobilebridge/cftype.h>

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Longest dictionary key kept, in UTF-8 bytes: the size of the fixed
// conversion buffer (256 bytes) less the terminator; a longer key is stored
// as the empty text. String values are read whole up to the one limit for
// texts (plistgate/text_limit.h) by the shared reader, plistStringBytes.
constexpr size_t kMaxKeyBytes = 255;

// The device controls how deeply its values nest. The value a converter is
// given is level 1; containers below level 64 are skipped with what they
// hold, which bounds the recursion.
constexpr int kMaxNesting = 64;

using Tree = QMap<QString, DeviceInfos>;

plist_type typeOf(plist_t node) { return node ? plist_get_node_type(node) : PLIST_NONE; }

DeviceInfos leaf(const QString& text) {
  DeviceInfos node;
  node.value = text;
  return node;
}

bool isNumber(plist_t node) { return typeOf(node) == PLIST_UINT || typeOf(node) == PLIST_REAL; }

// The text of `bytes` as QString::fromUtf8 gives it. Keys recur (every
// format dictionary of an array has the same ones, every device the same
// top-level names) and so do short values (flags, sizes, format numbers): the
// last text made in each of kSharedSlots slots is kept on this thread and
// shared by the trees, so a text read again costs a hash and a comparison
// instead of a decode, an allocation and its tree's free. Longer values are
// decoded as they come.
constexpr size_t kSharedSlots = 512;
constexpr size_t kMaxSharedValueBytes = 64;

QString sharedText(std::string_view bytes) {
  if (bytes.empty()) return QString::fromUtf8("", 0);  // empty, not null
  struct Slot {
    std::string bytes;
    QString text;
  };
  thread_local std::vector<Slot> table(kSharedSlots);
  Slot& slot = table[std::hash<std::string_view>()(bytes) % kSharedSlots];
  if (slot.text.isNull() || slot.bytes != bytes) {
    slot.bytes.assign(bytes.data(), bytes.size());
    slot.text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
  }
  return slot.text;
}

// The decimal text of the number, as QString::number gives it, written
// digit by digit: Qt's own goes through its locale machinery, several times
// the cost for the hundreds of numbers a device's domains hold. Integers
// keep their two's-complement bits; reals are truncated toward zero. A real
// outside the signed 64-bit range (or not finite) is no such number: the
// null text, and nothing is stored for it (a colour of 1e300 is absent,
// not the largest integer).
QString numberText(plist_t node) {
  int64_t value = 0;
  if (!readSignedNumber(node, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true, value))
    return QString();
  char digits[24];
  char* const end = digits + sizeof digits;
  char* first = end;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  return sharedText(std::string_view(first, static_cast<size_t>(end - first)));
}

// The whole text of a string, or the null text for one the shared reader
// refuses (over the one limit for texts, or holding a NUL), which is then
// not stored at all.
QString stringText(plist_t node) {
  size_t length = 0;
  const char* text = plistStringBytes(node, length);
  if (!text) return QString();
  if (length <= kMaxSharedValueBytes) return sharedText(std::string_view(text, length));
  return QString::fromUtf8(text, static_cast<int>(length));
}

// A dictionary's entries in its own order, with each key as UTF-8 of at most
// kMaxKeyBytes (a longer key becomes the empty text).
struct Entries {
  std::vector<QByteArray> keys;
  std::vector<plist_t> values;
};

Entries entriesOf(plist_t dictionary) {
  Entries out;
  const uint32_t count = plist_dict_get_size(dictionary);
  if (count == 0) return out;
  out.keys.reserve(count);
  out.values.reserve(count);
  plistForEachEntry(dictionary, kMaxKeyBytes, [&](const std::string& key, bool keyRead, plist_t value) {
    out.keys.push_back(keyRead ? QByteArray(key.data(), static_cast<int>(key.size())) : QByteArray(""));
    out.values.push_back(value);
  });
  return out;
}

// The leaf converters under a key already made a text.
void insertBool(plist_t value, const QString& key, Tree& map) {
  uint8_t flag = 0;
  plist_get_bool_val(value, &flag);
  map.insert(key, leaf(flag ? QStringLiteral("1") : QStringLiteral("0")));
}

void insertData(plist_t value, const QString& key, Tree& map) {
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(value, &length);
  if (!bytes) return;
  const int size = length > static_cast<uint64_t>(std::numeric_limits<int>::max() / 2)
                       ? std::numeric_limits<int>::max() / 2
                       : static_cast<int>(length);
  map.insert(key, leaf(QString::fromLatin1(QByteArray::fromRawData(bytes, size).toBase64())));
}

void dictionaryAt(plist_t dictionary, Tree& map, int level);
void arrayAt(plist_t array, Tree& map, int level);

// Entries are converted as they are visited, in the dictionary's order:
// the same result as fetching every key and value first, without the
// scratch arrays.
void dictionaryAt(plist_t dictionary, Tree& map, int level) {
  if (typeOf(dictionary) != PLIST_DICT) return;
  plistForEachEntry(dictionary, kMaxKeyBytes, [&](const std::string& text, bool keyRead, plist_t value) {
    const plist_type type = typeOf(value);
    if (type != PLIST_DATA && type != PLIST_BOOLEAN && type != PLIST_UINT && type != PLIST_REAL &&
        type != PLIST_ARRAY && type != PLIST_DICT && type != PLIST_STRING)
      return;  // dates, identifiers and the like are not kept
    const QString key = keyRead && !text.empty() ? sharedText(text) : QString::fromUtf8("");
    switch (type) {
      case PLIST_DATA:
        insertData(value, key, map);
        break;
      case PLIST_BOOLEAN:
        insertBool(value, key, map);
        break;
      case PLIST_UINT:
      case PLIST_REAL: {
        const QString text = numberText(value);
        if (!text.isNull()) map.insert(key, leaf(text));
        break;
      }
      case PLIST_ARRAY:
      case PLIST_DICT: {
        if (level >= kMaxNesting) break;
        DeviceInfos node;
        node.value = key;
        if (type == PLIST_ARRAY)
          arrayAt(value, node.children, level + 1);
        else
          dictionaryAt(value, node.children, level + 1);
        map.insert(key, node);
        break;
      }
      default: {
        const QString text = stringText(value);
        if (!text.isNull()) map.insert(key, leaf(text));
        break;
      }
    }
  });
}

void arrayAt(plist_t array, Tree& map, int level) {
  if (typeOf(array) != PLIST_ARRAY) return;
  // From the last element down: among dictionaries with the same key the one
  // with the lowest index is stored last and stays. The elements are listed
  // first: reading them by index would walk the array from its start for
  // each one (see plistForEachElement).
  std::vector<plist_t> elements;
  elements.reserve(plist_array_get_size(array));
  plistForEachElement(array, [&](plist_t element) {
    elements.push_back(element);
    return true;
  });
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    plist_t element = *it;
    switch (typeOf(element)) {
      case PLIST_STRING:
      case PLIST_UINT:
      case PLIST_REAL: {
        const QString text = typeOf(element) == PLIST_STRING ? stringText(element) : numberText(element);
        if (text.isNull()) break;  // no text the device meant
        // Inserted only when absent: one search finds both the answer and
        // the place.
        const auto at = map.lowerBound(text);
        if (at == map.end() || at.key() != text) map.insert(at, text, leaf(text));
        break;
      }
      case PLIST_DICT: {
        if (level >= kMaxNesting) break;
        DeviceInfos node;
        dictionaryAt(element, node.children, level + 1);
        const auto formatId = node.children.constFind(QStringLiteral("FormatId"));
        node.value = formatId == node.children.constEnd() ? QString() : formatId->value;
        map.insert(node.value, node);
        break;
      }
      default:
        break;  // booleans, data, nested arrays and dates are skipped
    }
  }
}

void keyPathAt(plist_t dictionary, Tree& map, const QString& keyPath, int level) {
  if (typeOf(dictionary) != PLIST_DICT) return;
  const Entries entries = entriesOf(dictionary);
  for (size_t i = 0; i < entries.values.size(); ++i) {
    const QString name = QString::fromUtf8(entries.keys[i]);
    // Path and name are put in at once: a path holding a place marker such
    // as "%2" is copied as it is instead of taking the name's place.
    const QString fullKey = keyPath.trimmed().isEmpty() ? name : QString("%1.%2").arg(keyPath, name);
    const QByteArray key = fullKey.toUtf8();
    plist_t value = entries.values[i];
    switch (typeOf(value)) {
      case PLIST_DATA:
        parseCFData(value, key.constData(), map);
        break;
      case PLIST_UINT:
      case PLIST_REAL:
        parseCFNumber(value, key.constData(), map);
        break;
      case PLIST_ARRAY:
        if (level < kMaxNesting) arrayAt(value, map, level + 1);
        break;
      case PLIST_DICT:
        if (level < kMaxNesting) keyPathAt(value, map, fullKey, level + 1);
        break;
      case PLIST_STRING:
        parseCFString(value, key.constData(), map);
        break;
      default:
        break;  // booleans are not stored by this variant
    }
  }
}

}  // namespace

void parseCFBool(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (typeOf(value) == PLIST_BOOLEAN) insertBool(value, QString::fromUtf8(key), map);
}

void parseCFData(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (typeOf(value) == PLIST_DATA) insertData(value, QString::fromUtf8(key), map);
}

void parseCFArray(plist_t array, QMap<QString, DeviceInfos>& map) { arrayAt(array, map, 1); }

extern "C" {

void parseCFNumber(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (!key || !isNumber(value)) return;
  const QString text = numberText(value);
  if (!text.isNull()) map.insert(QString::fromUtf8(key), leaf(text));
}

void parseCFString(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (!key || typeOf(value) != PLIST_STRING) return;
  const QString text = stringText(value);
  if (!text.isNull()) map.insert(QString::fromUtf8(key), leaf(text));
}

void parseDictionary(plist_t dictionary, QMap<QString, DeviceInfos>& map) { dictionaryAt(dictionary, map, 1); }

void parseDictionaryWithKeyPath(plist_t dictionary, QMap<QString, DeviceInfos>& map, QString keyPath) {
  keyPathAt(dictionary, map, keyPath, 1);
}

}  // extern "C"
