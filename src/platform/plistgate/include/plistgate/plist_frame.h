// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The framing of a device's property-list services: a 32-bit big-endian
// length, then that many bytes of an XML or binary property list. The
// channel reads the prefix, checks it here, reads the body and decodes it
// here, so every message passes the gate (Source::DeviceChannel).
// Stateless and thread-safe.

#include <plistgate/plist_gate.h>

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

namespace plistgate {

enum class FrameStatus {
  Complete,  // a whole message was decoded
  Truncated, // fewer bytes than the prefix or the body needs
  Empty,     // a prefix of length 0
  TooLarge,  // a prefix beyond the device channel's cap: the stream is lost
  Refused,   // the body was refused by the gate or did not parse
};

// The body length a 4-byte prefix announces; Empty or TooLarge when the
// channel must not read a body of that length, Complete otherwise.
FrameStatus frameLength(const unsigned char prefix[4], uint32_t* length);

// Decodes one body into a property list. On Complete, *message holds the
// root (owned by the caller) and *format, when given, 200 for a binary list
// or 100 for XML; otherwise *message is null. `verdict`, when given, receives
// the gate's verdict on the body: on Refused, Accepted means that the gate
// let the body through and libplist could not read it.
FrameStatus decodeFrameBody(const char* body, uint32_t length, plist_t* message, int* format,
                            Verdict* verdict = nullptr);

// Decodes the first framed message of `bytes`: prefix and body. On Complete
// *consumed is the prefix and body length; on Truncated the caller needs
// more bytes; Empty, TooLarge and Refused consume the frame they read (a
// TooLarge prefix consumes everything: nothing after it can be framed).
FrameStatus decodeFrame(const char* bytes, size_t length, size_t* consumed, plist_t* message, int* format);

}  // namespace plistgate
