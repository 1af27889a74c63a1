// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversion of framework values (libplist nodes) into DeviceInfos trees:
// the converter of value_tree_convert.h over libplist's nodes, and the
// texts it shares with every other representation.
#include <zephlin/value_tree.h>

#include "mobile/value_tree_convert.h"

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

namespace valuetree {

// Keys recur (every format dictionary of an array has the same ones, every
// device the same top-level names) and so do short values (flags, sizes,
// format numbers): the last text made in each of kSharedSlots slots is kept
// on this thread and shared by the trees, so a text read again costs a hash
// and a comparison instead of a decode, an allocation and its tree's free.
// Longer values are decoded as they come.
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

// Written digit by digit: Qt's own goes through its locale machinery,
// several times the cost for the hundreds of numbers a device's domains hold.
QString decimalText(int64_t value) {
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

QString stringText(const char* bytes, size_t length) {
  if (length <= kMaxSharedValueBytes) return sharedText(std::string_view(bytes, length));
  return QString::fromUtf8(bytes, static_cast<int>(length));
}

QString base64Text(const char* bytes, uint64_t length) {
  const int size = length > static_cast<uint64_t>(std::numeric_limits<int>::max() / 2)
                       ? std::numeric_limits<int>::max() / 2
                       : static_cast<int>(length);
  return QString::fromLatin1(QByteArray::fromRawData(bytes, size).toBase64());
}

}  // namespace valuetree

namespace {

using valuetree::kMaxKeyBytes;
using valuetree::kMaxNesting;
using valuetree::NodeKind;
using valuetree::Tree;

plist_type typeOf(plist_t node) { return node ? plist_get_node_type(node) : PLIST_NONE; }

// libplist's nodes for the converter. Strings are read by the shared
// reader, plistStringBytes: whole up to the one limit for texts
// (plistgate/text_limit.h), refused over it with its log line.
struct PlistAccess {
  using Node = plist_t;

  static NodeKind kind(plist_t node) {
    switch (typeOf(node)) {
      case PLIST_DICT: return NodeKind::Dict;
      case PLIST_ARRAY: return NodeKind::Array;
      case PLIST_STRING: return NodeKind::String;
      case PLIST_UINT: return NodeKind::Integer;
      case PLIST_REAL: return NodeKind::Real;
      case PLIST_BOOLEAN: return NodeKind::Boolean;
      case PLIST_DATA: return NodeKind::Data;
      default: return NodeKind::Other;
    }
  }
  static bool boolean(plist_t node) {
    uint8_t flag = 0;
    plist_get_bool_val(node, &flag);
    return flag != 0;
  }
  static bool integerBits(plist_t node, uint64_t& bits) {
    plist_get_uint_val(node, &bits);
    return true;
  }
  static bool real(plist_t node, double& value) {
    plist_get_real_val(node, &value);
    return true;
  }
  static const char* stringBytes(plist_t node, size_t& length) { return plistStringBytes(node, length); }
  static const char* dataBytes(plist_t node, uint64_t& length) { return plist_get_data_ptr(node, &length); }
  template <class V>
  static void forEachEntry(plist_t dictionary, size_t limit, V&& visit) {
    plistForEachEntry(dictionary, limit, [&](const std::string& key, bool keyRead, plist_t value) {
      visit(std::string_view(key), keyRead, value);
    });
  }
  // The elements are listed first: reading them by index would walk the
  // array from its start for each one (see plistForEachElement).
  template <class V>
  static void forEachElementFromLast(plist_t array, V&& visit) {
    std::vector<plist_t> elements;
    elements.reserve(plist_array_get_size(array));
    plistForEachElement(array, [&](plist_t element) {
      elements.push_back(element);
      return true;
    });
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) visit(*it);
  }
};

using Convert = valuetree::Converter<PlistAccess>;

bool isNumber(plist_t node) { return typeOf(node) == PLIST_UINT || typeOf(node) == PLIST_REAL; }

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
        if (level < kMaxNesting) Convert::arrayAt(value, map, level + 1);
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
  if (typeOf(value) == PLIST_BOOLEAN) Convert::insertBool(value, QString::fromUtf8(key), map);
}

void parseCFData(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (typeOf(value) == PLIST_DATA) Convert::insertData(value, QString::fromUtf8(key), map);
}

void parseCFArray(plist_t array, QMap<QString, DeviceInfos>& map) { Convert::arrayAt(array, map, 1); }

extern "C" {

void parseCFNumber(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (!key || !isNumber(value)) return;
  const QString text = Convert::numberText(value);
  if (!text.isNull()) map.insert(QString::fromUtf8(key), valuetree::leaf(text));
}

void parseCFString(plist_t value, char const* key, QMap<QString, DeviceInfos>& map) {
  if (!key || typeOf(value) != PLIST_STRING) return;
  const QString text = Convert::textOf(value);
  if (!text.isNull()) map.insert(QString::fromUtf8(key), valuetree::leaf(text));
}

void parseDictionary(plist_t dictionary, QMap<QString, DeviceInfos>& map) {
  Convert::dictionaryAt(dictionary, map, 1);
}

void parseDictionaryWithKeyPath(plist_t dictionary, QMap<QString, DeviceInfos>& map, QString keyPath) {
  keyPathAt(dictionary, map, keyPath, 1);
}

}  // extern "C"
