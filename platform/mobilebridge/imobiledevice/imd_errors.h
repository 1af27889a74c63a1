// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Result codes of the libimobiledevice backend, and the translation of the
// libraries' own error values into them. 0 is success; every failure is a
// non-zero code from this list.

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <cstdint>

namespace mobilebridge {
namespace imd {

enum Code : int {
  kOk = 0,
  kUndefined = static_cast<int>(0xE8000001),
  kBadMessage = static_cast<int>(0xE8000002),      // a malformed frame or message
  kNoResources = static_cast<int>(0xE8000003),
  kReadError = static_cast<int>(0xE8000004),
  kWriteError = static_cast<int>(0xE8000005),
  kInvalidArgument = static_cast<int>(0xE8000007),
  kNotFound = static_cast<int>(0xE8000008),        // unknown handle or connection
  kNotConnected = static_cast<int>(0xE800000B),    // device gone, or no connection made
  kTimeout = static_cast<int>(0xE800000C),
  kTooLarge = static_cast<int>(0xE800000D),        // a message beyond the size limit
  kUnsupported = static_cast<int>(0xE800000F),
  kInvalidResponse = static_cast<int>(0xE8000013),
  kMissingKey = static_cast<int>(0xE8000014),
  kMissingValue = static_cast<int>(0xE8000015),
  kGetProhibited = static_cast<int>(0xE8000016),
  kSetProhibited = static_cast<int>(0xE8000017),
  kRemoveProhibited = static_cast<int>(0xE8000018),
  kImmutableValue = static_cast<int>(0xE8000019),
  kPasswordProtected = static_cast<int>(0xE800001A),  // device locked by a passcode
  kMissingHostId = static_cast<int>(0xE800001B),
  kInvalidPairRecord = static_cast<int>(0xE800001C),  // the device no longer accepts the pairing
  kSessionActive = static_cast<int>(0xE800001D),
  kSessionInactive = static_cast<int>(0xE800001E),
  kMissingSessionId = static_cast<int>(0xE800001F),
  kInvalidSessionId = static_cast<int>(0xE8000020),
  kMissingService = static_cast<int>(0xE8000021),
  kInvalidService = static_cast<int>(0xE8000022),
  kServiceLimit = static_cast<int>(0xE8000023),
  kMissingPairRecord = static_cast<int>(0xE8000025),
  kSavePairRecordFailed = static_cast<int>(0xE8000026),
  kSslError = static_cast<int>(0xE8000027),
  kUserDeniedPairing = static_cast<int>(0xE8000028),
  kPairingDialogPending = static_cast<int>(0xE8000029),
  kServiceProhibited = static_cast<int>(0xE800002A),
  kPairingProhibited = static_cast<int>(0xE800002B),
  kProtectedDevice = static_cast<int>(0xE800002C),    // escrow, Find My or management lock
  kMuxError = static_cast<int>(0xE800002D),           // usbmuxd refused or lost the connection
  kRecoveryError = static_cast<int>(0xE800002E),      // libirecovery failed
};

int fromLockdown(lockdownd_error_t error);
int fromIdevice(idevice_error_t error);
const char* describe(int code);

}  // namespace imd
}  // namespace mobilebridge
