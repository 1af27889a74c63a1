// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one set of rules that turns a property list into a DeviceInfos tree
// (see <zephlin/value_tree.h> for what a tree holds), written once over any
// representation of the list's nodes. libplist's nodes are one
// (value_tree.cpp); the plain reader of description files is another
// (diskmode/plain_list_tree.cpp). A representation is a class `A` with:
//
//   using Node = ...;                        // a small value naming one node
//   static NodeKind kind(Node);              // NodeKind::Other for what no tree keeps
//   static bool boolean(Node);               // a Boolean's value
//   static bool integerBits(Node, uint64_t&); // an Integer's 64 bits
//   static bool real(Node, double&);         // a Real's value
//   // A String's bytes, or null for a text no tree takes (over the one
//   // limit for texts, which the representation refuses with its log line).
//   static const char* stringBytes(Node, size_t& length);
//   // A Data's bytes, or null when it holds no buffer.
//   static const char* dataBytes(Node, uint64_t& length);
//   // visit(std::string_view key, bool keyRead, Node value) for each entry
//   // of a Dict, in the list's order; keyRead false (key empty) for a key
//   // that is not read within `limit` bytes.
//   template <class V> static void forEachEntry(Node, size_t limit, V&& visit);
//   // visit(Node) for each element of an Array, from the last to the first.
//   template <class V> static void forEachElementFromLast(Node, V&& visit);
//
// Not exported; the instantiations live in the library.

#include <zephlin/device_infos.h>

#include "mobile/number_value.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace valuetree {

enum class NodeKind { Dict, Array, String, Integer, Real, Boolean, Data, Other };

using Tree = QMap<QString, DeviceInfos>;

// Longest dictionary key kept, in UTF-8 bytes: the size of the fixed
// conversion buffer (256 bytes) less the terminator; a longer key is stored
// as the empty text.
constexpr size_t kMaxKeyBytes = 255;

// The device controls how deeply its values nest. The value a converter is
// given is level 1; containers below level 64 are skipped with what they
// hold, which bounds the recursion.
constexpr int kMaxNesting = 64;

// The text of `bytes` as QString::fromUtf8 gives it, shared between trees
// for the keys and short values that recur (value_tree.cpp says how).
QString sharedText(std::string_view bytes);
// The decimal text of a signed number, as QString::number gives it.
QString decimalText(int64_t value);
// The text of a string's bytes: shared when short, decoded when long.
QString stringText(const char* bytes, size_t length);
// The base64 text of data's bytes.
QString base64Text(const char* bytes, uint64_t length);

inline DeviceInfos leaf(const QString& text) {
  DeviceInfos node;
  node.value = text;
  return node;
}

template <class A>
struct Converter {
  using Node = typename A::Node;

  // The decimal text of a number: integers keep their two's-complement
  // bits; reals are truncated toward zero. A real outside the signed 64-bit
  // range (or not finite) is no such number: the null text, and nothing is
  // stored for it (a colour of 1e300 is absent, not the largest integer).
  static QString numberText(Node node) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    uint64_t bits = 0;
    double real = 0;
    const NodeKind kind = A::kind(node);
    if (kind == NodeKind::Integer) {
      if (!A::integerBits(node, bits) || !readSignedInteger(bits, kMin, kMax, value)) return QString();
    } else if (kind == NodeKind::Real) {
      if (!A::real(node, real) || !readSignedReal(real, kMin, kMax, true, value)) return QString();
    } else {
      return QString();
    }
    return decimalText(value);
  }

  // The whole text of a string, or the null text for one the
  // representation refuses, which is then not stored at all.
  static QString textOf(Node node) {
    size_t length = 0;
    const char* bytes = A::stringBytes(node, length);
    return bytes ? stringText(bytes, length) : QString();
  }

  static void insertBool(Node value, const QString& key, Tree& map) {
    map.insert(key, leaf(A::boolean(value) ? QStringLiteral("1") : QStringLiteral("0")));
  }

  static void insertData(Node value, const QString& key, Tree& map) {
    uint64_t length = 0;
    const char* bytes = A::dataBytes(value, length);
    if (!bytes) return;
    map.insert(key, leaf(base64Text(bytes, length)));
  }

  // Entries are converted as they are visited, in the dictionary's order.
  static void dictionaryAt(Node dictionary, Tree& map, int level) {
    if (A::kind(dictionary) != NodeKind::Dict) return;
    A::forEachEntry(dictionary, kMaxKeyBytes, [&](std::string_view text, bool keyRead, Node value) {
      const NodeKind kind = A::kind(value);
      if (kind == NodeKind::Other) return;  // dates, identifiers and the like are not kept
      const QString key = keyRead && !text.empty() ? sharedText(text) : QString::fromUtf8("");
      switch (kind) {
        case NodeKind::Data:
          insertData(value, key, map);
          break;
        case NodeKind::Boolean:
          insertBool(value, key, map);
          break;
        case NodeKind::Integer:
        case NodeKind::Real: {
          const QString number = numberText(value);
          if (!number.isNull()) map.insert(key, leaf(number));
          break;
        }
        case NodeKind::Array:
        case NodeKind::Dict: {
          if (level >= kMaxNesting) break;
          DeviceInfos node;
          node.value = key;
          if (kind == NodeKind::Array)
            arrayAt(value, node.children, level + 1);
          else
            dictionaryAt(value, node.children, level + 1);
          map.insert(key, node);
          break;
        }
        default: {
          const QString string = textOf(value);
          if (!string.isNull()) map.insert(key, leaf(string));
          break;
        }
      }
    });
  }

  // From the last element down: among dictionaries with the same key the one
  // with the lowest index is stored last and stays.
  static void arrayAt(Node array, Tree& map, int level) {
    if (A::kind(array) != NodeKind::Array) return;
    A::forEachElementFromLast(array, [&](Node element) {
      switch (A::kind(element)) {
        case NodeKind::String:
        case NodeKind::Integer:
        case NodeKind::Real: {
          const QString text = A::kind(element) == NodeKind::String ? textOf(element) : numberText(element);
          if (text.isNull()) break;  // no text the device meant
          // Inserted only when absent: one search finds both the answer and
          // the place.
          const auto at = map.lowerBound(text);
          if (at == map.end() || at.key() != text) map.insert(at, text, leaf(text));
          break;
        }
        case NodeKind::Dict: {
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
    });
  }
};

}  // namespace valuetree
