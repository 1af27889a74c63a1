// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What a simulated device answers is kept as the bytes a real device would
// send: a scripted value is serialised when it is scripted (or kept as the
// text a test gave) and read back through the parsing gate, as the real
// channel reads a device's reply, on every answer. So a value the gate
// refuses (nested too deeply, too large) reaches the library as the refusal
// the real backend gives. Internal to the simulated backend.

#include <plistgate/plist_gate.h>

#include <plist/plist.h>

#include <string>

namespace mobilebridge {
namespace simulated {

// The bytes of `value` as a device sends them (a binary list); empty for null.
std::string scriptedBytes(plist_t value);

// Reads `bytes` as the real channel reads a reply: through the gate, then
// libplist. Gives the root (the caller frees it) or null; `verdict` receives
// the gate's verdict (Accepted also when libplist could not read them).
plist_t readScripted(const std::string& bytes, plistgate::Verdict* verdict = nullptr);

// Whether `bytes` are a property list: one libplist reads, or one the gate
// refuses for its nesting, size or references (which libplist never sees);
// false for markup or a header that does not read and for no bytes.
bool wellFormed(const std::string& bytes);

}  // namespace simulated
}  // namespace mobilebridge
