// SPDX-License-Identifier: LGPL-2.1-or-later
// Length-prefixed property-list messages of the device channel.
#include "plistgate/plist_frame.h"

#include "plistgate/plist_gate.h"

namespace plistgate {

// Turns length-prefixed bytes into property lists: decodeFrame has frameLength judge the prefix,
// then decodeFrameBody parse the body through the gate. No state is kept between calls, so a
// caller advances by the consumed count itself.
FrameStatus frameLength(const unsigned char prefix[4], uint32_t* length) {
  // Each byte is widened before shifting, since a promoted int could overflow at 24 bits; 00 00 01
  // 02 gives 258.
  const uint32_t announced = (uint32_t(prefix[0]) << 24) | (uint32_t(prefix[1]) << 16) | (uint32_t(prefix[2]) << 8) |
                             uint32_t(prefix[3]);
  if (length) *length = announced;
  if (announced == 0) return FrameStatus::Empty;
  if (announced > maxBytes(Source::DeviceChannel)) return FrameStatus::TooLarge;
  return FrameStatus::Complete;
}

FrameStatus decodeFrameBody(const char* body, uint32_t length, plist_t* message, int* format, Verdict* verdict) {
  // Set first so that the early return for a null `message` still leaves a defined verdict.
  if (verdict) *verdict = Verdict::Accepted;
  if (!message) return FrameStatus::Refused;
  *message = nullptr;
  Form form = Form::Xml;
  plist_t parsed = parse(body, length, Source::DeviceChannel, &form, verdict);
  if (!parsed) return FrameStatus::Refused;
  *message = parsed;
  if (format) *format = form == Form::Binary ? 200 : 100;
  return FrameStatus::Complete;
}

FrameStatus decodeFrame(const char* bytes, size_t length, size_t* consumed, plist_t* message, int* format) {
  if (consumed) *consumed = 0;
  if (message) *message = nullptr;
  if (!bytes || length < 4) return FrameStatus::Truncated;
  uint32_t bodyLength = 0;
  const FrameStatus status = frameLength(reinterpret_cast<const unsigned char*>(bytes), &bodyLength);
  if (status == FrameStatus::Empty) {
    if (consumed) *consumed = 4;
    return status;
  }
  if (status == FrameStatus::TooLarge) {
    if (consumed) *consumed = length;
    return status;
  }
  // `length` is at least 4 here, so the subtraction cannot wrap; 10 bytes announcing 8 leave 6,
  // hence Truncated with nothing consumed.
  if (length - 4 < bodyLength) return FrameStatus::Truncated;
  // Set before decoding, so a refused body is still skipped.
  if (consumed) *consumed = 4 + size_t(bodyLength);
  return decodeFrameBody(bytes + 4, bodyLength, message, format);
}

}  // namespace plistgate
