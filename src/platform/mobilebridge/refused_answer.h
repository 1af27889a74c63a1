// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What an answer the parsing gate did not let through gives, the same in
// every backend: its own code for an answer refused for its depth or its
// size (kAMDAnswerTooDeepError, kAMDAnswerTooLargeError), kAMDBadHeaderError
// for one that is malformed (refused for its form, or unreadable to
// libplist). Internal to the bridge and its backends.

#include <mobilebridge/result_codes.h>
#include <plistgate/plist_gate.h>

namespace mobilebridge {

inline int refusedAnswerResult(plistgate::Verdict verdict) {
  switch (verdict) {
    case plistgate::Verdict::TooDeep:
      return kAMDAnswerTooDeepError;
    case plistgate::Verdict::TooLarge:
    case plistgate::Verdict::TooManyNodes:
    case plistgate::Verdict::TooManyBytes:
      return kAMDAnswerTooLargeError;
    default:
      return kAMDBadHeaderError;
  }
}

}  // namespace mobilebridge
