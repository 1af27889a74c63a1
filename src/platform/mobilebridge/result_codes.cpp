// SPDX-License-Identifier: LGPL-2.1-or-later
// Descriptions of the bridge's result codes.
#include "mobilebridge/result_codes.h"

namespace mobilebridge {

namespace {

// Turns a numeric result into a short English phrase by scanning one constant table that holds
// both the kAMD and the kAFC codes. They can share it because their numbers do not overlap: kAMD
// failures are negative as int, success is 0, and the kAFC statuses run from 1 to 33. The lookup
// changes no state and allocates nothing, so several threads may call it at once.
struct Description {
  // Signed, as in the enums: 0xE8000001 is stored and compared as -402653183.
  int code;
  // Points to a string literal, so callers may keep the pointer but must not free it.
  const char* text;
};

// A code added to result_codes.h needs a row here too, or it is described only as "failure". Each
// code should appear once, since a later duplicate would never be reached.
constexpr Description kDescriptions[] = {
    {kAMDSuccess, "success"},
    {kAMDUndefinedError, "undefined failure"},
    {kAMDBadHeaderError, "malformed message"},
    {kAMDNoResourcesError, "out of resources"},
    {kAMDReadError, "read failed"},
    {kAMDWriteError, "write failed"},
    {kAMDInvalidArgumentError, "invalid argument"},
    {kAMDNotFoundError, "unknown handle"},
    {kAMDNotConnectedError, "device not connected"},
    {kAMDTimeOutError, "timed out"},
    {kAMDOverrunError, "message too large"},
    {kAMDUnsupportedError, "not supported"},
    {kAMDInvalidResponseError, "invalid response"},
    {kAMDMissingKeyError, "missing key"},
    {kAMDMissingValueError, "missing value"},
    {kAMDGetProhibitedError, "reading the value is prohibited"},
    {kAMDSetProhibitedError, "setting the value is prohibited"},
    {kAMDRemoveProhibitedError, "removing the value is prohibited"},
    {kAMDImmutableValueError, "immutable value"},
    {kAMDPasswordProtectedError, "device is passcode protected"},
    {kAMDMissingHostIDError, "missing host id"},
    {kAMDInvalidPairRecordError, "pair record not accepted"},
    {kAMDSessionActiveError, "session already active"},
    {kAMDSessionInactiveError, "no session"},
    {kAMDMissingSessionIDError, "missing session id"},
    {kAMDInvalidSessionIDError, "invalid session id"},
    {kAMDMissingPairRecordError, "no pair record"},
    {kAMDSavePairRecordFailedError, "pair record could not be saved"},
    {kAMDSSLError, "SSL failure"},
    {kAMDUserDeniedPairingError, "user denied pairing"},
    {kAMDPairingDialogResponsePendingError, "pairing dialog pending"},
    {kAMDPairingProhibitedError, "pairing prohibited over this connection"},
    {kAMDDeviceProtectedError, "device is protected"},
    {kAMDMissingServiceError, "missing service"},
    {kAMDInvalidServiceError, "no such service"},
    {kAMDServiceLimitError, "service limit reached"},
    {kAMDServiceProhibitedError, "service prohibited"},
    {kAMDMuxError, "usbmuxd connection failed"},
    {kAMDRecoveryError, "recovery-mode request failed"},
    {kAMDAnswerTooDeepError, "the device's answer was refused: too deeply nested"},
    {kAMDAnswerTooLargeError, "the device's answer was refused: too large"},
    {kAFCUnknownError, "file service: unknown error"},
    {kAFCInvalidArgument, "file service: invalid argument"},
    {kAFCObjectNotFound, "file service: no such path"},
    {kAFCObjectIsDirectory, "file service: is a directory"},
    {kAFCPermissionDenied, "file service: permission denied"},
    {kAFCOperationNotSupported, "file service: not supported"},
    {kAFCObjectExists, "file service: path exists"},
    {kAFCObjectBusy, "file service: busy"},
    {kAFCNoSpaceLeft, "file service: no space left"},
    {kAFCOperationWouldBlock, "file service: locked by another client"},
    {kAFCInputOutputError, "file service: input/output error"},
    {kAFCDirectoryNotEmpty, "file service: directory not empty"},
};

}  // namespace

const char* describeResult(int code) {
  // The scan stops at the first equal code: 8 passes all the kAMD rows and ends at
  // kAFCObjectNotFound, giving "file service: no such path".
  for (const auto& entry : kDescriptions)
    if (entry.code == code) return entry.text;
  // A file-service status without a row, such as 2, ends here. The result is never null, but it
  // drops the number, so a caller that needs it must report the code as well.
  return "failure";
}

}  // namespace mobilebridge
