// SPDX-License-Identifier: LGPL-2.1-or-later
// Scripted answers kept as bytes and read back through the parsing gate.
#include "scripted_bytes.h"

#include <plistgate/plist_frame.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace mobilebridge {
namespace simulated {

std::string scriptedBytes(plist_t value) {
  if (!value) return std::string();
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(value, &bytes, &length);
  std::string kept = bytes ? std::string(bytes, length) : std::string();
  std::free(bytes);
  return kept;
}

plist_t readScripted(const std::string& bytes, plistgate::Verdict* verdict) {
  plistgate::Verdict seen = plistgate::Verdict::Empty;
  plist_t root = nullptr;
  // A body beyond what a frame can announce is one the channel refuses.
  if (!bytes.empty() && bytes.size() <= std::numeric_limits<uint32_t>::max())
    plistgate::decodeFrameBody(bytes.data(), static_cast<uint32_t>(bytes.size()), &root, nullptr, &seen);
  else if (!bytes.empty())
    seen = plistgate::Verdict::TooLarge;
  if (verdict) *verdict = seen;
  return root;
}

bool wellFormed(const std::string& bytes) {
  const plistgate::Verdict verdict = plistgate::check(bytes.data(), bytes.size(), plistgate::Source::DeviceChannel);
  if (verdict == plistgate::Verdict::Empty || verdict == plistgate::Verdict::Malformed) return false;
  if (verdict != plistgate::Verdict::Accepted) return true;  // a list, which the gate refuses
  plist_t root = readScripted(bytes);
  plist_free(root);
  return root != nullptr;
}

}  // namespace simulated
}  // namespace mobilebridge
