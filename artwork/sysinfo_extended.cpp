// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec description of a disk-mode device: its family and its audio and
// video codec limits, with the built-in default for what the device leaves out.
#include <zephlin/sysinfo_extended.h>

#include <mobilebridge/cftype.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const char ipodCodec[] =
#include "artwork/ipod_codec.inc"
    ;

// Owns a parsed property-list tree.
struct PlistTree {
  plist_t node = nullptr;
  ~PlistTree() {
    if (node) plist_free(node);
  }
};

// Codec descriptions nest a few levels; a text nested deeper than this is
// refused as one that does not parse, since parsing it could exhaust the stack.
constexpr int kMaxNesting = 1024;

plist_t parseXml(const char* text, size_t length) {
  plist_t root = nullptr;
  if (length == 0 || length > std::numeric_limits<uint32_t>::max()) return nullptr;
  if (!plistXmlNestingWithin(text, length, kMaxNesting)) return nullptr;
  plist_from_xml(text, static_cast<uint32_t>(length), &root);
  return root;
}

plist_t dictItem(plist_t dict, const char* key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, key);
}

// A private copy of the device's dictionary under `key`, or of the built-in
// one when the device has none; null when neither exists.
plist_t codecCopy(plist_t deviceRoot, const char* key) {
  if (plist_t own = dictItem(deviceRoot, key)) return plist_copy(own);
  PlistTree defaults;
  defaults.node = parseXml(ipodCodec, sizeof(ipodCodec) - 1);
  plist_t builtIn = dictItem(defaults.node, key);
  return builtIn ? plist_copy(builtIn) : nullptr;
}

}  // namespace

sysinfo_extended_t* sysinfo_extended_parse_from_xml(const char* xml) {
  if (!xml) return nullptr;
  auto* record = static_cast<sysinfo_extended_t*>(std::calloc(1, sizeof(sysinfo_extended_t)));
  if (!record) return nullptr;
  PlistTree device;
  device.node = parseXml(xml, std::strlen(xml));
  if (!device.node) return record;  // not a property list: no defaults either
  record->audioCodecs = codecCopy(device.node, "AudioCodecs");
  record->videoCodecs = codecCopy(device.node, "VideoCodecs");
  if (plist_t family = dictItem(device.node, "FamilyID")) {
    uint64_t value = 0;
    plist_get_uint_val(family, &value);  // leaves 0 for a node of another type
    record->familyId = value;
  }
  return record;
}
