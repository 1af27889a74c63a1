// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// usbmuxd's device announcements, read without a socket: the packets of a
// "Listen" connection in the property-list protocol (version 1), as
// usbmuxd 1.1.1 sends them and libusbmuxd 2.0.2 reads them. A packet is a
// 16-byte header (total length, version, message type, tag; little-endian
// 32-bit words) followed by a property list. Every payload passes the
// parsing gate (Source::UsbmuxdMessage) before libplist reads it, and a
// header announcing more than the gate takes is a lost stream, so nothing
// here allocates what the peer announces.
//
// Stateless functions and a value type; thread-safe as values are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mobilebridge {
namespace imd {

// One device entry usbmuxd announced: the phone's identifier as libusbmuxd
// gives it, usbmuxd's number for the entry, and whether it is the Wi-Fi
// entry.
struct MuxDevice {
  std::string udid;
  uint32_t handle = 0;
  bool network = false;
  bool operator==(const MuxDevice& other) const {
    return udid == other.udid && handle == other.handle && network == other.network;
  }
};

enum class MuxChange { Added, Removed, Paired };

constexpr size_t kMuxHeaderBytes = 16;
constexpr uint32_t kMuxPlistVersion = 1;
constexpr uint32_t kMuxPlistMessage = 8;

// The "Listen" request under `tag`, with the keys libusbmuxd 2.0.2 sends:
// ClientVersionString, MessageType, ProgName and kLibUSBMuxVersion 3.
std::string listenPacket(uint32_t tag, const std::string& programName);

struct MuxHeader {
  uint32_t payloadBytes = 0;  // what follows the header
  uint32_t version = 0;
  uint32_t message = 0;
  uint32_t tag = 0;
};

// Reads a header; false when the stream cannot be followed: a total length
// shorter than the header, or a payload longer than the gate's cap.
bool readMuxHeader(const unsigned char (&bytes)[kMuxHeaderBytes], MuxHeader* header);

struct MuxMessage {
  enum class Kind {
    Unreadable,  // refused by the gate, no property list, or no dictionary
    Result,      // `number` is the result (0: success)
    Attached,    // `device`; `usable` false when libusbmuxd would drop it
    Detached,    // `device.handle`
    Paired,      // `device.handle`
    Other,       // a packet of another kind, or another MessageType
  };
  Kind kind = Kind::Unreadable;
  uint64_t number = 0;
  MuxDevice device;
  bool usable = false;
};

// The message of one packet. An "Attached" entry is read as libusbmuxd
// reads it: its Properties' DeviceID, SerialNumber and ConnectionType
// ("USB", or "Network" with a NetworkAddress); a 24-character serial gets
// a dash after its eighth character, and the all-"f" identifier of a
// device that has none ends in the entry's number (eight hex digits).
MuxMessage decodeMuxMessage(const MuxHeader& header, const char* payload, size_t length);

// The devices one Listen connection has announced, turning its messages
// into changes: an entry is added once (a repeated announcement of the same
// entry changes nothing; one under a number in use replaces that entry), a
// departure or pairing of a number never announced changes nothing.
class MuxDeviceSet {
 public:
  using Changes = std::vector<std::pair<MuxChange, MuxDevice>>;
  Changes apply(const MuxMessage& message);
  // Every device, as removed, in the order they came; the set is empty after.
  Changes clear();
  size_t size() const { return m_devices.size(); }

 private:
  std::vector<MuxDevice> m_devices;
};

}  // namespace imd
}  // namespace mobilebridge
