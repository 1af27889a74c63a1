// SPDX-License-Identifier: LGPL-2.1-or-later
// Translation of libimobiledevice's error values into the backend's codes.
#include "imd_errors.h"

namespace mobilebridge {
namespace imd {

namespace {

// Turns the two error sets of libimobiledevice, lockdown requests and device connections, into the
// bridge's single set of result codes. Lockdown errors go through a table of pairs, connection
// errors through a switch. Both translations hold no state, so they may be called from any thread
// and in any order. Several errors share one code, so a result can't be turned back: a caller that
// must know which lockdown error occurred has to look at it before translating.
struct LockdownMapping {
  lockdownd_error_t error;
  int code;
};

// Every lockdown error the callers can tell apart; the rest are kUndefined.
constexpr LockdownMapping kLockdownTable[] = {
    {LOCKDOWN_E_SUCCESS, kOk},
    {LOCKDOWN_E_INVALID_ARG, kInvalidArgument},
    {LOCKDOWN_E_INVALID_CONF, kInvalidPairRecord},
    {LOCKDOWN_E_PLIST_ERROR, kInvalidResponse},
    {LOCKDOWN_E_PAIRING_FAILED, kUndefined},
    {LOCKDOWN_E_SSL_ERROR, kSslError},
    {LOCKDOWN_E_DICT_ERROR, kInvalidResponse},
    {LOCKDOWN_E_RECEIVE_TIMEOUT, kTimeout},
    {LOCKDOWN_E_MUX_ERROR, kMuxError},
    {LOCKDOWN_E_NO_RUNNING_SESSION, kSessionInactive},
    {LOCKDOWN_E_INVALID_RESPONSE, kInvalidResponse},
    {LOCKDOWN_E_MISSING_KEY, kMissingKey},
    {LOCKDOWN_E_MISSING_VALUE, kMissingValue},
    {LOCKDOWN_E_GET_PROHIBITED, kGetProhibited},
    {LOCKDOWN_E_SET_PROHIBITED, kSetProhibited},
    {LOCKDOWN_E_REMOVE_PROHIBITED, kRemoveProhibited},
    {LOCKDOWN_E_IMMUTABLE_VALUE, kImmutableValue},
    {LOCKDOWN_E_PASSWORD_PROTECTED, kPasswordProtected},
    {LOCKDOWN_E_USER_DENIED_PAIRING, kUserDeniedPairing},
    {LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, kPairingDialogPending},
    {LOCKDOWN_E_MISSING_HOST_ID, kMissingHostId},
    {LOCKDOWN_E_INVALID_HOST_ID, kInvalidPairRecord},
    {LOCKDOWN_E_SESSION_ACTIVE, kSessionActive},
    {LOCKDOWN_E_SESSION_INACTIVE, kSessionInactive},
    {LOCKDOWN_E_MISSING_SESSION_ID, kMissingSessionId},
    {LOCKDOWN_E_INVALID_SESSION_ID, kInvalidSessionId},
    {LOCKDOWN_E_MISSING_SERVICE, kMissingService},
    {LOCKDOWN_E_INVALID_SERVICE, kInvalidService},
    {LOCKDOWN_E_SERVICE_LIMIT, kServiceLimit},
    {LOCKDOWN_E_MISSING_PAIR_RECORD, kMissingPairRecord},
    {LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED, kSavePairRecordFailed},
    {LOCKDOWN_E_INVALID_PAIR_RECORD, kInvalidPairRecord},
    {LOCKDOWN_E_SERVICE_PROHIBITED, kServiceProhibited},
    {LOCKDOWN_E_ESCROW_LOCKED, kProtectedDevice},
    {LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION, kPairingProhibited},
    {LOCKDOWN_E_FMIP_PROTECTED, kProtectedDevice},
    {LOCKDOWN_E_MC_PROTECTED, kProtectedDevice},
    {LOCKDOWN_E_MC_CHALLENGE_REQUIRED, kProtectedDevice},
};

struct Description {
  int code;
  const char* text;
};

constexpr Description kDescriptions[] = {
    {kOk, "success"},
    {kBadMessage, "malformed message"},
    {kNoResources, "out of resources"},
    {kReadError, "read failed"},
    {kWriteError, "write failed"},
    {kInvalidArgument, "invalid argument"},
    {kNotFound, "unknown handle"},
    {kNotConnected, "device not connected"},
    {kTimeout, "timed out"},
    {kTooLarge, "message too large"},
    {kUnsupported, "not supported"},
    {kInvalidResponse, "invalid response"},
    {kPasswordProtected, "device is passcode protected"},
    {kInvalidPairRecord, "pairing not accepted"},
    {kSessionInactive, "no session"},
    {kMissingPairRecord, "no pair record"},
    {kUserDeniedPairing, "user denied pairing"},
    {kPairingDialogPending, "pairing dialog pending"},
    {kMuxError, "usbmuxd connection failed"},
    {kRecoveryError, "recovery-mode request failed"},
};

}  // namespace

int fromLockdown(lockdownd_error_t error) {
  for (const auto& entry : kLockdownTable)
    if (entry.error == error) return entry.code;
  return kUndefined;
}

int fromIdevice(idevice_error_t error) {
  switch (error) {
    case IDEVICE_E_SUCCESS:
      return kOk;
    case IDEVICE_E_INVALID_ARG:
      return kInvalidArgument;
    case IDEVICE_E_NO_DEVICE:
      return kNotConnected;
    case IDEVICE_E_NOT_ENOUGH_DATA:
      return kReadError;
    case IDEVICE_E_SSL_ERROR:
      return kSslError;
    case IDEVICE_E_TIMEOUT:
      return kTimeout;
    default:
      return kMuxError;
  }
}

const char* describe(int code) {
  for (const auto& entry : kDescriptions)
    if (entry.code == code) return entry.text;
  return "failure";
}

}  // namespace imd
}  // namespace mobilebridge
