// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec description of a disk-mode device: its family and its audio and
// video codec limits, with the built-in default for what the device leaves out.
#include <zephlin/sysinfo_extended.h>

#include <mobilebridge/cftype.h>
#include <plistgate/plist_gate.h>

#include <cstdlib>
#include <cstring>

namespace {

const char ipodCodec[] =
#include "artwork/ipod_codec.inc"
    ;

// The built-in text is compiled into the library, not bytes from a volume,
// a device or a peer (those pass the parsing gate): libplist reads it
// directly, once.
// The tree is never written or freed, so threads may read it at once.
plist_t builtInDefaults() {
  static const plist_t root = [] {
    plist_t parsed = nullptr;
    plist_from_xml(ipodCodec, static_cast<uint32_t>(sizeof(ipodCodec) - 1), &parsed);
    return parsed;
  }();
  return root;
}

plist_t dictItem(plist_t dict, const char* key) {
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, key);
}

// A private copy of the device's dictionary under `key`, or of the built-in
// one when the device has none; null when neither exists.
plist_t codecCopy(plist_t deviceRoot, const char* key) {
  plist_t chosen = dictItem(deviceRoot, key);
  if (!chosen) chosen = dictItem(builtInDefaults(), key);
  return chosen ? plist_copy(chosen) : nullptr;
}

}  // namespace

sysinfo_extended_t* sysinfo_extended_parse_from_xml(const char* xml) {
  if (!xml) return nullptr;
  auto* record = static_cast<sysinfo_extended_t*>(std::calloc(1, sizeof(sysinfo_extended_t)));
  if (!record) return nullptr;
  // The text is the device's description, read from its volume or its
  // INQUIRY pages: it passes the gate, which refuses what is too large or
  // nested too deeply as a text that does not parse.
  CFTypeHolder device(plistgate::parse(xml, std::strlen(xml), plistgate::Source::VolumeFile));
  if (!device.refValue()) return record;  // not a property list: no defaults either
  record->audioCodecs = codecCopy(device.refValue(), "AudioCodecs");
  record->videoCodecs = codecCopy(device.refValue(), "VideoCodecs");
  if (plist_t family = dictItem(device.refValue(), "FamilyID")) {
    uint64_t value = 0;
    plist_get_uint_val(family, &value);  // leaves 0 for a node of another type
    record->familyId = value;
  }
  return record;
}
