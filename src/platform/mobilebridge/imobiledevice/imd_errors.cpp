// SPDX-License-Identifier: LGPL-2.1-or-later
// Translation of libimobiledevice's error values into the backend's codes.
#include "imd_errors.h"

namespace mobilebridge {
namespace imd {

namespace {

struct LockdownMapping {
  lockdownd_error_t error;
  int code;
};

// Every lockdown error the callers can tell apart; the rest are kAMDUndefinedError.
constexpr LockdownMapping kLockdownTable[] = {
    {LOCKDOWN_E_SUCCESS, kAMDSuccess},
    {LOCKDOWN_E_INVALID_ARG, kAMDInvalidArgumentError},
    {LOCKDOWN_E_INVALID_CONF, kAMDInvalidPairRecordError},
    {LOCKDOWN_E_PLIST_ERROR, kAMDInvalidResponseError},
    {LOCKDOWN_E_PAIRING_FAILED, kAMDUndefinedError},
    {LOCKDOWN_E_SSL_ERROR, kAMDSSLError},
    {LOCKDOWN_E_DICT_ERROR, kAMDInvalidResponseError},
    {LOCKDOWN_E_RECEIVE_TIMEOUT, kAMDTimeOutError},
    {LOCKDOWN_E_MUX_ERROR, kAMDMuxError},
    {LOCKDOWN_E_NO_RUNNING_SESSION, kAMDSessionInactiveError},
    {LOCKDOWN_E_INVALID_RESPONSE, kAMDInvalidResponseError},
    {LOCKDOWN_E_MISSING_KEY, kAMDMissingKeyError},
    {LOCKDOWN_E_MISSING_VALUE, kAMDMissingValueError},
    {LOCKDOWN_E_GET_PROHIBITED, kAMDGetProhibitedError},
    {LOCKDOWN_E_SET_PROHIBITED, kAMDSetProhibitedError},
    {LOCKDOWN_E_REMOVE_PROHIBITED, kAMDRemoveProhibitedError},
    {LOCKDOWN_E_IMMUTABLE_VALUE, kAMDImmutableValueError},
    {LOCKDOWN_E_PASSWORD_PROTECTED, kAMDPasswordProtectedError},
    {LOCKDOWN_E_USER_DENIED_PAIRING, kAMDUserDeniedPairingError},
    {LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, kAMDPairingDialogResponsePendingError},
    {LOCKDOWN_E_MISSING_HOST_ID, kAMDMissingHostIDError},
    {LOCKDOWN_E_INVALID_HOST_ID, kAMDInvalidPairRecordError},
    {LOCKDOWN_E_SESSION_ACTIVE, kAMDSessionActiveError},
    {LOCKDOWN_E_SESSION_INACTIVE, kAMDSessionInactiveError},
    {LOCKDOWN_E_MISSING_SESSION_ID, kAMDMissingSessionIDError},
    {LOCKDOWN_E_INVALID_SESSION_ID, kAMDInvalidSessionIDError},
    {LOCKDOWN_E_MISSING_SERVICE, kAMDMissingServiceError},
    {LOCKDOWN_E_INVALID_SERVICE, kAMDInvalidServiceError},
    {LOCKDOWN_E_SERVICE_LIMIT, kAMDServiceLimitError},
    {LOCKDOWN_E_MISSING_PAIR_RECORD, kAMDMissingPairRecordError},
    {LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED, kAMDSavePairRecordFailedError},
    {LOCKDOWN_E_INVALID_PAIR_RECORD, kAMDInvalidPairRecordError},
    {LOCKDOWN_E_SERVICE_PROHIBITED, kAMDServiceProhibitedError},
    {LOCKDOWN_E_ESCROW_LOCKED, kAMDDeviceProtectedError},
    {LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION, kAMDPairingProhibitedError},
    {LOCKDOWN_E_FMIP_PROTECTED, kAMDDeviceProtectedError},
    {LOCKDOWN_E_MC_PROTECTED, kAMDDeviceProtectedError},
    {LOCKDOWN_E_MC_CHALLENGE_REQUIRED, kAMDDeviceProtectedError},
};

}  // namespace

int fromLockdown(lockdownd_error_t error) {
  for (const auto& entry : kLockdownTable)
    if (entry.error == error) return entry.code;
  return kAMDUndefinedError;
}

int fromIdevice(idevice_error_t error) {
  switch (error) {
    case IDEVICE_E_SUCCESS:
      return kAMDSuccess;
    case IDEVICE_E_INVALID_ARG:
      return kAMDInvalidArgumentError;
    case IDEVICE_E_NO_DEVICE:
      return kAMDNotConnectedError;
    case IDEVICE_E_NOT_ENOUGH_DATA:
      return kAMDReadError;
    case IDEVICE_E_SSL_ERROR:
      return kAMDSSLError;
    case IDEVICE_E_TIMEOUT:
      return kAMDTimeOutError;
    default:
      return kAMDMuxError;
  }
}

}  // namespace imd
}  // namespace mobilebridge
