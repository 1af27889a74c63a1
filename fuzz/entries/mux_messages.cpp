// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for usbmuxd's packets as the device watch reads them: the bytes are
// what a Listen connection receives, cut into packets by their headers until
// one cannot be followed or the bytes end. Each packet's message goes into
// one set of devices. The checks are what the backend relies on: a packet
// is followed only within the gate's cap, a message read from a list only
// when the gate took it, an added entry has an identifier libusbmuxd could
// store, a departure or pairing only of an entry that was added (once per
// number), and the set ends empty with every entry reported gone.
#include "fuzz_entries.h"

#include <imd_mux_protocol.h>

#include <plistgate/plist_gate.h>

#include <cstring>
#include <map>

namespace fuzzentry {

using namespace mobilebridge::imd;

bool muxMessages(const uint8_t* data, size_t size) {
  quietLibrary();
  const char* bytes = reinterpret_cast<const char*>(data);
  MuxDeviceSet set;
  std::map<uint32_t, MuxDevice> added;  // what the changes said, by number
  auto follow = [&](const MuxDeviceSet::Changes& changes) {
    for (const auto& change : changes) {
      const MuxDevice& device = change.second;
      const auto known = added.find(device.handle);
      if (change.first == MuxChange::Added) {
        if (known != added.end()) return expect(false, "an entry added twice under one number");
        if (device.udid.empty() || device.udid.size() > 43)
          return expect(false, "an added entry's identifier is empty or longer than libusbmuxd stores");
        added[device.handle] = device;
      } else {
        if (known == added.end() || !(known->second == device))
          return expect(false, "a departure or pairing of an entry never added");
        if (change.first == MuxChange::Removed) added.erase(known);
      }
    }
    return expect(set.size() == added.size(), "the set and its changes disagree on the entries");
  };
  size_t at = 0;
  while (size - at >= kMuxHeaderBytes) {
    unsigned char head[kMuxHeaderBytes];
    std::memcpy(head, bytes + at, kMuxHeaderBytes);
    MuxHeader header;
    const uint32_t total = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    const bool followed = readMuxHeader(head, &header);
    const bool followable =
        total >= kMuxHeaderBytes && total - kMuxHeaderBytes <= plistgate::maxBytes(plistgate::Source::UsbmuxdMessage);
    if (followed != followable) return expect(false, "a header followed beyond its bounds, or refused within them");
    if (!followed || size - at - kMuxHeaderBytes < header.payloadBytes) break;
    const char* payload = bytes + at + kMuxHeaderBytes;
    const MuxMessage message = decodeMuxMessage(header, payload, header.payloadBytes);
    at += kMuxHeaderBytes + header.payloadBytes;
    const bool fromList = message.kind != MuxMessage::Kind::Unreadable &&
                          !(message.kind == MuxMessage::Kind::Other && header.message != kMuxPlistMessage);
    if (fromList && plistgate::check(payload, header.payloadBytes, plistgate::Source::UsbmuxdMessage) !=
                        plistgate::Verdict::Accepted)
      return expect(false, "a message read from a list the gate refuses");
    if (message.usable && message.kind == MuxMessage::Kind::Attached && message.device.udid.empty())
      return expect(false, "an entry without an identifier is usable");
    if (!follow(set.apply(message))) return false;
  }
  if (!follow(set.clear())) return false;
  return expect(added.empty() && set.size() == 0, "entries left after every one was reported gone");
}

}  // namespace fuzzentry
