// SPDX-License-Identifier: LGPL-2.1-or-later
#include "plist_json.h"

#include <mobilebridge/cftype.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cstdlib>

namespace ztool {

namespace {

// Codec descriptions are shallow; anything deeper is cut off rather than
// followed without end.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxKeyBytes = 255;

// Calls `visit` with every key and value of a dictionary, in its order.
template <typename Visit>
void forEachEntry(plist_t dict, Visit&& visit) {
  plistForEachEntry(dict, kMaxKeyBytes, [&](const std::string& key, bool, plist_t value) {
    visit(QString::fromUtf8(key.data(), static_cast<int>(key.size())), value);
  });
}

// The shared fallback of toJson() and toText() for nodes without children. Both handle
// dictionaries and arrays themselves; any type not listed here gives an empty string.
QString scalarText(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value ? "yes" : "no";
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return QString::number(static_cast<qulonglong>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return QString::number(value);
    }
    case PLIST_STRING:
      return QString::fromStdString(plistStringText(node));
    case PLIST_KEY: {
      std::string key;
      plistKeyText(node, key, kMaxKeyBytes);
      return QString::fromStdString(key);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      // The length starts at 0 and a null buffer is replaced by "", so a node without data gives
      // empty text. The buffer belongs to this code and is freed once the base64 copy exists.
      const QString value = QString::fromLatin1(QByteArray(bytes ? bytes : "", static_cast<int>(length)).toBase64());
      free(bytes);
      return value;
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Text shows whole seconds only; toJson() has its own date case that keeps the fraction.
      return QString::number(seconds);
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return QString::number(static_cast<qulonglong>(value));
    }
    default:
      return QString();
  }
}

QJsonValue toJson(plist_t node, int depth) {
  // The root has depth 0, so nodes down to depth 32 are converted and those at 33 become null. A
  // node cut off this way still keeps its key or its place in the array.
  if (!node || depth > kMaxDepth) return QJsonValue();
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      QJsonObject object;
      // Inserting a key that is already there replaces its value, so the last of several equal
      // keys wins.
      forEachEntry(node, [&](const QString& key, plist_t value) { object.insert(key, toJson(value, depth + 1)); });
      return object;
    }
    case PLIST_ARRAY: {
      QJsonArray array;
      plistForEachElement(node, [&](plist_t element) {
        array.append(toJson(element, depth + 1));
        return true;
      });
      return array;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // JSON numbers are doubles; integers beyond 2^53 keep their digits as text.
      if (value > (1ULL << 53)) return QString::number(static_cast<qulonglong>(value));
      // Up to and including 9007199254740992 (2^53) the value is a JSON number; 9007199254740993
      // is already a string, so a reader must accept both types for the same key.
      return static_cast<double>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // For example, 5 seconds and 500000 microseconds give 5.5.
      return seconds + microseconds / 1e6;
    }
    default:
      return scalarText(node);
  }
}

QString toText(plist_t node, int depth) {
  // Same depth limit as toJson(), but what is cut off becomes empty text, leaving just the key and
  // a space in a dictionary.
  if (!node || depth > kMaxDepth) return QString();
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      QStringList parts;
      forEachEntry(node, [&](const QString& key, plist_t value) { parts << key + " " + toText(value, depth + 1); });
      // Only a dictionary at the root goes without braces. Inside another dictionary or an array
      // the braces show where it ends, since all levels use the same ", " separator.
      return depth == 0 ? parts.join(", ") : "{" + parts.join(", ") + "}";
    }
    case PLIST_ARRAY: {
      QStringList parts;
      plistForEachElement(node, [&](plist_t element) {
        parts << toText(element, depth + 1);
        return true;
      });
      return "[" + parts.join(", ") + "]";
    }
    default:
      return scalarText(node);
  }
}

}  // namespace

QJsonValue plistToJson(plist_t node) { return toJson(node, 0); }

QString plistToText(plist_t node) { return toText(node, 0); }

}  // namespace ztool
