// SPDX-License-Identifier: LGPL-2.1-or-later
// Entries for what a device and usbmuxd send over their channels: framed
// replies and notifications, read through the gate and then by the
// lockdown and Browse readers, and pair records.
#include "fuzz_entries.h"
#include "installed_backend.h"

#include <zephlin/ipod.h>
#include <zephlin/lockdown.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <mobilebridge/simulated_backend.h>
#include <plistgate/plist_frame.h>
#include <plistgate/plist_gate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace fuzzentry {

namespace {

// What the gate promises of every tree it lets through: containers nest at
// most kMaxDepth deep and the tree has at most 2^20 nodes. Counted without
// recursion, so a broken promise is reported rather than crashing here.
bool gatePromisesHold(plist_t root) {
  std::vector<std::pair<plist_t, unsigned>> pending{{root, 1}};
  size_t nodes = 0;
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    if (++nodes > (size_t(1) << 20)) return expect(false, "the gate let through more than 2^20 nodes");
    const plist_type type = plist_get_node_type(node);
    if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
    if (level > plistgate::kMaxDepth) return expect(false, "the gate let through a tree nested too deeply");
    if (type == PLIST_ARRAY) {
      const unsigned below = level + 1;
      plistForEachElement(node, [&](plist_t element) {
        pending.emplace_back(element, below);
        return true;
      });
      continue;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (plist_t value = nullptr;; value = nullptr) {
      plist_dict_next_item(node, iter, nullptr, &value);
      if (!value) break;
      ++nodes;  // its key
      pending.emplace_back(value, level + 1);
    }
    std::free(iter);
  }
  return true;
}

// The binary form of a tree the gate let through (it is bounded, so
// libplist's recursive writer is safe on it).
// The XML form of a tree, to compare two trees. Not the binary form:
// libplist's binary writer shares equal objects in an order that differs
// between two equal trees, so equal trees can give different bytes.
std::string xmlOf(plist_t node) {
  char* text = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &text, &length);
  std::string out(text ? text : "", text ? length : 0);
  std::free(text);
  return out;
}

}  // namespace

bool deviceChannel(const uint8_t* data, size_t size) {
  quietLibrary();
  const char* bytes = reinterpret_cast<const char*>(data);
  std::vector<CFTypeHolder> messages;
  bool ok = true;
  for (size_t at = 0; at < size && ok;) {
    size_t consumed = 0;
    plist_t message = nullptr;
    int format = 0;
    const plistgate::FrameStatus status = plistgate::decodeFrame(bytes + at, size - at, &consumed, &message, &format);
    CFTypeHolder held(message);
    if (status == plistgate::FrameStatus::Truncated) {
      if (consumed != 0 || message) ok = expect(false, "a truncated frame consumed bytes or gave a message");
      break;
    }
    if (consumed == 0 || consumed > size - at) return expect(false, "a frame consumed nothing or more than there was");
    if (status == plistgate::FrameStatus::Complete) {
      const plistgate::Form form = plistgate::formOf(bytes + at + 4, consumed - 4);
      if (!message) ok = expect(false, "a complete frame gave no message");
      else if (format != (form == plistgate::Form::Binary ? 200 : 100)) ok = expect(false, "the frame's format is not its body's");
      else if (!gatePromisesHold(message)) ok = false;
      else messages.push_back(std::move(held));
    } else if (message) {
      ok = expect(false, "a refused frame gave a message");
    }
    at += consumed;
  }
  if (!ok) return false;

  // The first message answers the default lockdown domain, the others are
  // Browse replies, as they would reach the readers.
  InstalledBackend installed;
  mobilebridge::SimulatedBackend& backend = *installed.backend;
  am_device* handle = backend.addDevice("channel-device");
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i == 0 && plist_get_node_type(messages[i].refValue()) == PLIST_DICT)
      backend.setDomain(handle, "", messages[i].refValue());
    else
      backend.addBrowseReply(handle, messages[i].refValue());
  }
  backend.attach(handle);
  _mobile_t record{};
  record.device = handle;
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
  AMDeviceConnect(handle);
  AMDeviceStartSession(handle);
  loadIPhoneInfo(&record, &device);
  const QMap<QString, AppInfos> apps = device.getAllAppInfos();
  for (auto it = apps.constBegin(); it != apps.constEnd(); ++it)
    if (it.key() != it->bundleIdentifier) ok = expect(false, "an application is not stored under its identifier");
  (void)device.getAllDeviceInfos().size();
  return ok;
}

bool pairRecord(const uint8_t* data, size_t size) {
  quietLibrary();
  const char* bytes = reinterpret_cast<const char*>(data);
  const plistgate::Verdict verdict = plistgate::check(bytes, size, plistgate::Source::PairRecord);
  CFTypeHolder record(plistgate::parse(bytes, size, plistgate::Source::PairRecord));
  if (!record.refValue()) return true;
  if (verdict != plistgate::Verdict::Accepted) return expect(false, "parse gave a tree that check refused");
  if (!gatePromisesHold(record.refValue())) return false;
  // The gate changes nothing in what libplist reads: its own parse of the
  // same bytes (safe now that they passed) gives the same tree.
  plist_t direct = nullptr;
  if (plistgate::formOf(bytes, size) == plistgate::Form::Binary)
    plist_from_bin(bytes, static_cast<uint32_t>(size), &direct);
  else
    plist_from_xml(bytes, static_cast<uint32_t>(size), &direct);
  CFTypeHolder own(direct);
  if (!own.refValue() || xmlOf(own.refValue()) != xmlOf(record.refValue()))
    return expect(false, "the gate's parse differs from libplist's own");
  // What the bridge takes from a record: the host id of a dictionary.
  if (plist_get_node_type(record.refValue()) == PLIST_DICT)
    (void)plistStringText(plist_dict_get_item(record.refValue(), "HostID"));
  return true;
}

}  // namespace fuzzentry
