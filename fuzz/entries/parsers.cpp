// SPDX-License-Identifier: LGPL-2.1-or-later
// Entries for the parsers of texts and messages the host or a device hands
// the library: asset metrics, the codec description, the first string of a
// property list, and the value-tree converters.
#include "binary_list_oracle.h"
#include "fuzz_entries.h"
#include "fuzz_input.h"

#include <zephlin/ipod.h>
#include <zephlin/ipod_info.h>
#include <zephlin/sysinfo_extended.h>
#include <zephlin/value_tree.h>

#include <plist/plist.h>
#include <plistgate/plist_gate.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzzentry {

namespace {

struct PlistOwner {
  plist_t node = nullptr;
  ~PlistOwner() {
    if (node) plist_free(node);
  }
};

bool isDict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

bool plainKB(double kb) { return std::isfinite(kb) && kb >= 0; }

// The ten usage answers, the used size and the raw fields of the root agree
// with one another.
bool usageConsistent(IPod& device) {
  const double answers[] = {device.getUsedAppSpaceKB(),   device.getUsedDataSpaceKB(),  device.getUsedUserDataSpaceKB(),
                            device.getUsedLogsSpaceKB(),  device.getUsedAudioSpaceKB(), device.getUsedVideoSpaceKB(),
                            device.getUsedPhotoSpaceKB(), device.getUsedBookSpaceKB(),  device.getUsedTotalSpaceKB(),
                            device.getUsedFreeSpaceKB(),  device.getUsedSize(0)};
  for (double kb : answers)
    if (!plainKB(kb)) return expect(false, "!plainKB(kb)");
  const QString none;
  if (device.getUsedTotalSpaceKB() != static_cast<double>(device.getSize(none, none, 1)) / 1024) return expect(false, "device.getUsedTotalSpaceKB() != static_cast<double>(device.getSize(none, none, 1)) / 1024");
  if (device.getUsedFreeSpaceKB() != static_cast<double>(device.getSize(none, none, 0)) / 1024) return expect(false, "device.getUsedFreeSpaceKB() != static_cast<double>(device.getSize(none, none, 0)) / 1024");
  if (device.getUsedAppSpaceKB() != static_cast<double>(device.getSize("Application", none, 1)) / 1024) return expect(false, "device.getUsedAppSpaceKB() != static_cast<double>(device.getSize(\"Application\", none, 1)) / 1024");
  if (device.getSize(none, none, 4) != 0 || device.getSize(none, none, -1) != 0) return expect(false, "device.getSize(none, none, 4) != 0 || device.getSize(none, none, -1) != 0");
  return true;
}

bool allZero(IPod& device) {
  const QString none;
  return device.getUsedTotalSpaceKB() == 0 && device.getUsedFreeSpaceKB() == 0 && device.getUsedAppSpaceKB() == 0 &&
         device.getUsedAudioSpaceKB() == 0 && device.getSize(none, none, 2) == 0;
}

// Whether the bytes hold a dictionary with a "Params" dictionary, read
// independently of the library.
bool hasParams(const uint8_t* data, size_t size) {
  PlistOwner tree;
  tree.node = plistgate::parse(reinterpret_cast<const char*>(data), size, plistgate::Source::AssetMetrics);
  return isDict(tree.node) && isDict(plist_dict_get_item(tree.node, "Params"));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Depth of a tree and whether every container keeps its own key as value.
bool treeShapeOk(const QMap<QString, DeviceInfos>& map, int depth, int maxDepth) {
  if (depth > maxDepth) return expect(false, "depth > maxDepth");
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
    if (it.key().toUtf8().size() > 1022) return expect(false, "it.key().toUtf8().size() > 1022");
    if (!it->children.isEmpty()) {
      if (it->value != it.key()) return expect(false, "it->value != it.key()");
      if (!treeShapeOk(it->children, depth + 1, maxDepth)) return expect(false, "!treeShapeOk(it->children, depth + 1, maxDepth)");
    }
  }
  return true;
}

bool sameTree(const QMap<QString, DeviceInfos>& a, const QMap<QString, DeviceInfos>& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.constBegin(), y = b.constBegin(); x != a.constEnd(); ++x, ++y)
    if (x.key() != y.key() || x->value != y->value || !sameTree(x->children, y->children)) return false;
  return true;
}

bool validBase64(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  if (bytes.size() % 4 != 0) return false;
  return QByteArray::fromBase64(bytes).toBase64() == bytes;
}

// What the device answers for every category of the first two levels (all
// the counters read) is what `expected`, filled by parserParams from
// libplist's tree of the same messages, holds.
bool usageMatches(IPod& device, const IPod::DeviceSizeInfo& expected) {
  const QString none;
  auto same = [&](const QString& first, const QString& second, const IPod::DeviceSizeInfo& node) {
    const uint64_t fields[] = {node.freeSize, node.physicalSize, node.count, node.purgeableSize};
    for (int field = 0; field < 4; ++field)
      if (device.getSize(first, second, field) != fields[field]) return false;
    return true;
  };
  if (!same(none, none, expected)) return expect(false, "the root's sizes are not libplist's");
  for (auto first = expected.children.constBegin(); first != expected.children.constEnd(); ++first) {
    if (first.key().trimmed().isEmpty()) continue;  // no query names it
    if (!same(first.key(), none, first.value())) return expect(false, "a category's sizes are not libplist's");
    for (auto second = first->children.constBegin(); second != first->children.constEnd(); ++second)
      if (!second.key().trimmed().isEmpty() && !same(first.key(), second.key(), second.value()))
        return expect(false, "a sub-category's sizes are not libplist's");
  }
  return true;
}

// Feeds the first `length` bytes as a message, to the device and, through
// libplist, to `expected`, and compares the two readings.
bool feedAssetMetrics(IPod& device, IPod::DeviceSizeInfo& expected, const std::vector<unsigned char>& message,
                      int length) {
  const unsigned char* bytes = message.empty() ? reinterpret_cast<const unsigned char*>("") : message.data();
  device.setAssetMetrics(bytes, length);
  if (!readerMatchesLibplist(bytes, static_cast<size_t>(length), plistgate::Source::AssetMetrics)) return false;
  PlistOwner tree;
  tree.node = plistgate::parse(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length),
                               plistgate::Source::AssetMetrics);
  if (isDict(tree.node)) device.parserParams(plist_dict_get_item(tree.node, "Params"), expected);
  return usageMatches(device, expected);
}

}  // namespace

bool assetMetrics(const uint8_t* data, size_t size) {
  quietLibrary();
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return true;
  IPod device(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  IPod::DeviceSizeInfo expected;
  const int length = static_cast<int>(size);
  // A fresh copy: the library must read no byte past the length it is given.
  std::vector<unsigned char> message(data, data + size);
  if (!feedAssetMetrics(device, expected, message, length)) return false;
  if (!hasParams(data, size) && !allZero(device)) return expect(false, "!hasParams(data, size) && !allZero(device)");
  if (!usageConsistent(device)) return expect(false, "!usageConsistent(device)");
  // A second, truncated message merges into the first.
  if (!feedAssetMetrics(device, expected, message, length / 2)) return false;
  if (!usageConsistent(device)) return expect(false, "!usageConsistent(device)");
  device.setAssetMetrics(nullptr, length);
  return usageConsistent(device);
}

bool sysinfoExtended(const uint8_t* data, size_t size) {
  quietLibrary();
  const std::string text(reinterpret_cast<const char*>(data), size);  // read up to the first NUL
  sysinfo_extended_t* record = sysinfo_extended_parse_from_xml(text.c_str());
  if (!record) return expect(false, "!record");
  bool ok = true;
  PlistOwner own;
  own.node = plistgate::parse(text.c_str(), std::strlen(text.c_str()), plistgate::Source::VolumeFile);
  if (!own.node && (record->audioCodecs || record->videoCodecs || record->familyId != 0)) ok = expect(false, "!own.node && (record->audioCodecs || record->videoCodecs || record->familyId != 0)");
  // The device's own entry, of whatever type, is copied; a missing one comes
  // from the built-in description, which has both dictionaries.
  if (own.node && isDict(own.node)) {
    for (const char* key : {"AudioCodecs", "VideoCodecs"}) {
      plist_t mine = plist_dict_get_item(own.node, key);
      plist_t theirs = std::strcmp(key, "AudioCodecs") == 0 ? record->audioCodecs : record->videoCodecs;
      if (!theirs) ok = expect(false, "a codec dictionary is missing");
      else if (mine && plist_get_node_type(mine) != plist_get_node_type(theirs))
        ok = expect(false, "the device's codec entry was not copied as it is");
      else if (!mine && !isDict(theirs))
        ok = expect(false, "the built-in codec entry is not a dictionary");
    }
  }
  if (record->audioCodecs) plist_free(record->audioCodecs);
  if (record->videoCodecs) plist_free(record->videoCodecs);
  std::free(record);
  return ok;
}

bool firstKeyValue(const uint8_t* data, size_t size) {
  quietLibrary();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();
  unsigned char output[24];
  std::memset(output, 0xA5, sizeof output);
  GetFirstKeyValue(c, output);
  for (size_t i = 8; i < sizeof output; ++i)
    if (output[i] != 0xA5) return expect(false, "output[i] != 0xA5");  // wrote past the 8 bytes
  unsigned char expected[8] = {};
  if (const char* open = std::strstr(c, "<string>")) {
    const char* start = open + 8;
    const char* close = std::strstr(start, "</string>");
    char digits[16] = {};
    for (size_t i = 0; i < sizeof digits && start + i != close && start[i]; ++i) digits[i] = start[i];
    for (size_t i = 0; i < 8; ++i)
      expected[i] = static_cast<unsigned char>(hexDigit(digits[2 * i]) * 16 + hexDigit(digits[2 * i + 1]));
  }
  if (std::memcmp(output, expected, 8) != 0) return expect(false, "std::memcmp(output, expected, 8) != 0");
  GetFirstKeyValue(nullptr, output);
  GetFirstKeyValue(c, nullptr);
  for (size_t i = 0; i < 8; ++i)
    if (output[i] != 0) return expect(false, "output[i] != 0");
  return true;
}

bool valueTree(const uint8_t* data, size_t size) {
  quietLibrary();
  // Value trees are made of what a device sends: it passes the gate first.
  PlistOwner root;
  root.node = plistgate::parse(reinterpret_cast<const char*>(data), size, plistgate::Source::DeviceChannel);
  if (!root.node) return true;

  bool ok = true;
  QMap<QString, DeviceInfos> tree;
  parseDictionary(root.node, tree);
  // 64 container levels below the value passed in, and their leaves.
  if (!treeShapeOk(tree, 1, 66)) ok = expect(false, "!treeShapeOk(tree, 1, 66)");

  // A device's answers reach the library as libplist copies of what was
  // parsed, which keep a text's length beside a buffer cut at a NUL: the
  // copy reads as the original does.
  {
    PlistOwner copied;
    copied.node = plist_copy(root.node);
    QMap<QString, DeviceInfos> fromCopy;
    parseDictionary(copied.node, fromCopy);
    if (!sameTree(tree, fromCopy)) ok = expect(false, "a copy of the tree reads differently");
  }

  QMap<QString, DeviceInfos> array;
  parseCFArray(root.node, array);
  if (!treeShapeOk(array, 1, 66)) ok = expect(false, "!treeShapeOk(array, 1, 66)");

  QMap<QString, DeviceInfos> flat;
  parseDictionaryWithKeyPath(root.node, flat, QString());
  parseDictionaryWithKeyPath(root.node, flat, QStringLiteral("path"));
  parseDictionaryWithKeyPath(root.node, flat, QStringLiteral("  "));

  QMap<QString, DeviceInfos> leaves;
  parseCFBool(root.node, "bool", leaves);
  parseCFBool(root.node, nullptr, leaves);
  parseCFNumber(root.node, "number", leaves);
  parseCFNumber(root.node, nullptr, leaves);
  parseCFString(root.node, "string", leaves);
  parseCFString(root.node, nullptr, leaves);
  parseCFData(root.node, "data", leaves);
  parseCFData(root.node, nullptr, leaves);
  const plist_type type = plist_get_node_type(root.node);
  if (type == PLIST_DATA && !validBase64(leaves.value(QStringLiteral("data")).value)) ok = expect(false, "type == PLIST_DATA && !validBase64(leaves.value(QStringLiteral(\"data\")).value)");
  if (type == PLIST_BOOLEAN) {
    const QString text = leaves.value(QStringLiteral("bool")).value;
    if (text != QLatin1String("1") && text != QLatin1String("0")) ok = expect(false, "text != QLatin1String(\"1\") && text != QLatin1String(\"0\")");
  }
  if (type == PLIST_UINT || type == PLIST_REAL) {
    // An integer is always a number; a real is one within the signed 64-bit
    // range, and outside it (or not finite) it is absent, never clamped.
    bool inRange = true;
    if (type == PLIST_REAL) {
      double real = 0;
      plist_get_real_val(root.node, &real);
      const double whole = std::trunc(real);  // reals are truncated toward zero
      inRange = std::isfinite(real) && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
    }
    bool number = false;
    const QString text = leaves.value(QStringLiteral("number")).value;
    text.toLongLong(&number, 10);
    if (inRange && !number) ok = expect(false, "a number in range reads as a number");
    if (!inRange && !text.isEmpty()) ok = expect(false, "a real out of range reads as absent");
  }
  // Every converted copy is independent of the parsed values.
  const QMap<QString, DeviceInfos> copy = tree;
  plist_free(root.node);
  root.node = nullptr;
  if (copy.size() != tree.size()) ok = expect(false, "copy.size() != tree.size()");
  return ok;
}

}  // namespace fuzzentry
