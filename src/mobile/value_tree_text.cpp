// SPDX-License-Identifier: LGPL-2.1-or-later
// The texts of value trees, shared by the converter over every
// representation of a list's nodes.
#include "mobile/value_tree_convert.h"

#include <QByteArray>

#include <functional>
#include <limits>
#include <string>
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
