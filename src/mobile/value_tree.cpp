// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversion of framework values (libplist nodes) into DeviceInfos trees:
// the converter of value_tree_convert.h over libplist's nodes.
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
