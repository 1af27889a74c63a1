// SPDX-License-Identifier: LGPL-2.1-or-later
// usbmuxd's Listen packets: the request, the header, the announcements.
#include "imd_mux_protocol.h"

#include "imd_plist_values.h"

#include <plistgate/plist_gate.h>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace mobilebridge {
namespace imd {

namespace {

// The size of libusbmuxd's identifier field, its NUL included.
constexpr size_t kUdidField = 44;

// plist_t is a void pointer, so the unique_ptr below holds void. Freeing the root frees its whole
// tree: nodes fetched with plist_dict_get_item are borrowed and must not be used after their root
// goes.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Writes the lowest byte first by shifting, so the packet is the same on any host: 16 goes out as
// 10 00 00 00 in hex.
void putWord(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t word(const unsigned char* bytes) {
  // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The identifier as libusbmuxd stores it: at most 43 bytes, a dash put into
// the 24-character form of older devices, and the entry's number in place
// of the last eight of the all-"f" placeholder.
std::string sanitizedUdid(std::string udid, uint32_t handle) {
  if (udid.size() > kUdidField - 1) udid.resize(kUdidField - 1);
  // A dash at index 8 makes 25 characters, so the 40-character test below cannot match a serial
  // changed here.
  if (udid.size() == 24) udid.insert(8, 1, '-');
  if (udid.size() == 40 && strcasecmp(udid.c_str(), "ffffffffffffffffffffffffffffffffffffffff") == 0) {
    char number[9];
    // Eight hex digits and the NUL fill the buffer exactly. Handle 26 gives "0000001a", which
    // replaces characters 32 to 39, so the length stays 40 and placeholder devices with different
    // handles get different identifiers.
    std::snprintf(number, sizeof(number), "%08x", handle);
    udid.replace(32, 8, number);
  }
  return udid;
}

void readAttached(plist_t properties, MuxMessage* message) {
  if (!properties || plist_get_node_type(properties) != PLIST_DICT) return;
  uint64_t value = 0;
  if (uintOf(plist_dict_get_item(properties, "DeviceID"), &value)) message->device.handle = static_cast<uint32_t>(value);
  std::string serial, type;
  textOf(plist_dict_get_item(properties, "SerialNumber"), &serial);
  textOf(plist_dict_get_item(properties, "ConnectionType"), &type);
  // The handle must already be read at this point, because sanitizedUdid may write it into the
  // identifier.
  message->device.udid = serial.empty() ? std::string() : sanitizedUdid(serial, message->device.handle);
  bool typed = false;
  if (type == "USB") {
    typed = true;
  } else if (type == "Network") {
    // libusbmuxd keeps an entry on Wi-Fi only with its address (data of
    // 1 to 199 bytes whose first byte is not 0).
    plist_t address = plist_dict_get_item(properties, "NetworkAddress");
    if (address && plist_get_node_type(address) == PLIST_DATA) {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(address, &length);
      // The length is tested before bytes[0] is read, so empty data is never dereferenced.
      typed = bytes && length > 0 && length < 200 && bytes[0] != 0;
    }
    message->device.network = true;
  }
  // An entry with no serial, another connection type or a rejected address stays unusable, and
  // MuxDeviceSet::apply then ignores it.
  message->usable = !message->device.udid.empty() && typed;
}

}  // namespace

std::string listenPacket(uint32_t tag, const std::string& programName) {
  Plist request(plist_new_dict());
  // The dictionary takes ownership of each new node, so only the root needs freeing.
  plist_dict_set_item(request.get(), "ClientVersionString", plist_new_string("zephlin"));
  plist_dict_set_item(request.get(), "MessageType", plist_new_string("Listen"));
  if (!programName.empty()) plist_dict_set_item(request.get(), "ProgName", plist_new_string(programName.c_str()));
  plist_dict_set_item(request.get(), "kLibUSBMuxVersion", plist_new_uint(3));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(request.get(), &xml, &length);
  std::string packet;
  // If no XML was produced the packet is empty, without even a header; a caller can tell failure
  // by that.
  if (!xml) return packet;
  // The total counts the header too: 300 bytes of XML are announced as 316, and readMuxHeader
  // takes the 16 off again.
  putWord(packet, static_cast<uint32_t>(kMuxHeaderBytes + length));
  putWord(packet, kMuxPlistVersion);
  putWord(packet, kMuxPlistMessage);
  putWord(packet, tag);
  packet.append(xml, length);
  std::free(xml);
  return packet;
}

bool readMuxHeader(const unsigned char (&bytes)[kMuxHeaderBytes], MuxHeader* header) {
  const uint32_t total = word(bytes);
  // This must come before the subtraction, which is unsigned: a total of 10 would otherwise wrap
  // to 4294967290.
  if (total < kMuxHeaderBytes) return false;
  header->payloadBytes = total - static_cast<uint32_t>(kMuxHeaderBytes);
  if (header->payloadBytes > plistgate::maxBytes(plistgate::Source::UsbmuxdMessage)) return false;
  header->version = word(bytes + 4);
  header->message = word(bytes + 8);
  header->tag = word(bytes + 12);
  return true;
}

MuxMessage decodeMuxMessage(const MuxHeader& header, const char* payload, size_t length) {
  MuxMessage message;
  if (header.message != kMuxPlistMessage) {
    message.kind = MuxMessage::Kind::Other;
    return message;
  }
  Plist root(plistgate::parse(payload, length, plistgate::Source::UsbmuxdMessage));
  // The kind is still its default, Unreadable, when the gate gives no tree or the root is no
  // dictionary.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return message;
  std::string type;
  if (!textOf(plist_dict_get_item(root.get(), "MessageType"), &type)) {
    message.kind = MuxMessage::Kind::Other;
    return message;
  }
  if (type == "Result") {
    message.kind = MuxMessage::Kind::Result;
    // A result without a number reads as 0, as libusbmuxd reads it.
    uintOf(plist_dict_get_item(root.get(), "Number"), &message.number);
  } else if (type == "Attached") {
    message.kind = MuxMessage::Kind::Attached;
    readAttached(plist_dict_get_item(root.get(), "Properties"), &message);
  } else if (type == "Detached" || type == "Paired") {
    message.kind = type == "Detached" ? MuxMessage::Kind::Detached : MuxMessage::Kind::Paired;
    uint64_t handle = 0;
    // Without a DeviceID the handle stays 0, and usable being false keeps that 0 from being
    // matched to a device.
    message.usable = uintOf(plist_dict_get_item(root.get(), "DeviceID"), &handle);
    message.device.handle = static_cast<uint32_t>(handle);
  } else {
    message.kind = MuxMessage::Kind::Other;
  }
  return message;
}

// Finds the entry with the message's handle and turns the message into changes. Result, Other and
// Unreadable messages never have usable set, so they leave at the first test. Handles stay unique
// in the set because an attach erases the old entry before adding the new one.
MuxDeviceSet::Changes MuxDeviceSet::apply(const MuxMessage& message) {
  Changes changes;
  if (!message.usable) return changes;
  auto known = m_devices.end();
  for (auto it = m_devices.begin(); it != m_devices.end(); ++it)
    if (it->handle == message.device.handle) known = it;
  switch (message.kind) {
    case MuxMessage::Kind::Attached:
      if (known != m_devices.end()) {
        if (*known == message.device) break;
        // The old entry is copied into the changes before erase invalidates the iterator. If
        // handle 5 goes from one identifier to another, the caller gets Removed with the old, then
        // Added with the new, which moves to the end of the list.
        changes.emplace_back(MuxChange::Removed, *known);
        m_devices.erase(known);
      }
      m_devices.push_back(message.device);
      changes.emplace_back(MuxChange::Added, message.device);
      break;
    case MuxMessage::Kind::Detached:
      if (known == m_devices.end()) break;
      changes.emplace_back(MuxChange::Removed, *known);
      m_devices.erase(known);
      break;
    case MuxMessage::Kind::Paired:
      // The stored entry is reported, since a Paired message carries only the handle and has no
      // identifier.
      if (known != m_devices.end()) changes.emplace_back(MuxChange::Paired, *known);
      break;
    default:
      break;
  }
  return changes;
}

// The changes hold copies, so they outlast the emptied set; a device announced again afterwards
// counts as Added.
MuxDeviceSet::Changes MuxDeviceSet::clear() {
  Changes changes;
  for (const auto& device : m_devices) changes.emplace_back(MuxChange::Removed, device);
  m_devices.clear();
  return changes;
}

}  // namespace imd
}  // namespace mobilebridge
