// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The result codes of the bridge's operations: one table for every backend,
// one code for each condition, so that a code means the same on a simulated
// device and on a real one.
//
// - Connection, lockdown, service and recovery operations give 0 or one of
//   the kAMD codes below.
// - File-service (AFC*) operations give 0, one of the kAFC statuses when the
//   device itself refused the request (the number the device sent), or a
//   kAMD code when the request never got an answer (gone, timed out,
//   malformed).

#include <mobilebridge/export.h>

enum : int {
  kAMDSuccess = 0,

  // Transport and arguments.
  kAMDUndefinedError = static_cast<int>(0xE8000001),        // a failure no other code names
  kAMDBadHeaderError = static_cast<int>(0xE8000002),        // a malformed frame or message from the device
  kAMDNoResourcesError = static_cast<int>(0xE8000003),      // memory or a thread could not be had
  kAMDReadError = static_cast<int>(0xE8000004),             // the connection failed while receiving
  kAMDWriteError = static_cast<int>(0xE8000005),            // the connection failed while sending
  kAMDInvalidArgumentError = static_cast<int>(0xE8000007),  // a null or ill-typed argument
  kAMDNotFoundError = static_cast<int>(0xE8000008),         // a handle or connection number never given out
  kAMDNotConnectedError = static_cast<int>(0xE800000B),     // the device has gone, or no connection was made
  kAMDTimeOutError = static_cast<int>(0xE800000C),          // the device did not answer in time
  kAMDOverrunError = static_cast<int>(0xE800000D),          // a message beyond the size limit
  kAMDUnsupportedError = static_cast<int>(0xE800000F),      // the device or mode has no such operation
  kAMDInvalidResponseError = static_cast<int>(0xE8000013),  // an answer that is not what was asked for

  // Lockdown values.
  kAMDMissingKeyError = static_cast<int>(0xE8000014),
  kAMDMissingValueError = static_cast<int>(0xE8000015),
  kAMDGetProhibitedError = static_cast<int>(0xE8000016),
  kAMDSetProhibitedError = static_cast<int>(0xE8000017),
  kAMDRemoveProhibitedError = static_cast<int>(0xE8000018),
  kAMDImmutableValueError = static_cast<int>(0xE8000019),

  // Pairing and sessions.
  kAMDPasswordProtectedError = static_cast<int>(0xE800001A),    // pairing refused: the device is locked by a passcode
  kAMDMissingHostIDError = static_cast<int>(0xE800001B),
  kAMDInvalidPairRecordError = static_cast<int>(0xE800001C),    // the device rejects the host's pair record
  kAMDSessionActiveError = static_cast<int>(0xE800001D),
  kAMDSessionInactiveError = static_cast<int>(0xE800001E),      // the operation needs a started session
  kAMDMissingSessionIDError = static_cast<int>(0xE800001F),
  kAMDInvalidSessionIDError = static_cast<int>(0xE8000020),
  kAMDMissingPairRecordError = static_cast<int>(0xE8000025),    // the host holds no pair record for the device
  kAMDSavePairRecordFailedError = static_cast<int>(0xE8000026),
  kAMDSSLError = static_cast<int>(0xE8000027),
  kAMDUserDeniedPairingError = static_cast<int>(0xE8000028),    // the user answered "Don't Trust"
  kAMDPairingDialogResponsePendingError = static_cast<int>(0xE8000029),  // the trust dialog awaits an answer
  kAMDPairingProhibitedError = static_cast<int>(0xE800002B),    // pairing is not allowed over this connection
  kAMDDeviceProtectedError = static_cast<int>(0xE800002C),      // escrow, Find My or management lock

  // Services.
  kAMDMissingServiceError = static_cast<int>(0xE8000021),
  kAMDInvalidServiceError = static_cast<int>(0xE8000022),       // the device has no such service
  kAMDServiceLimitError = static_cast<int>(0xE8000023),
  kAMDServiceProhibitedError = static_cast<int>(0xE800002A),

  // Platform.
  kAMDMuxError = static_cast<int>(0xE800002D),       // usbmuxd refused or lost the connection
  kAMDRecoveryError = static_cast<int>(0xE800002E),  // a recovery-mode request failed

  // The device answered, and the parsing gate refused the answer unread: the
  // answer was no description but an attack on the reader. Neither a missing
  // pairing nor a transient failure: the same device answers the same way.
  kAMDAnswerTooDeepError = static_cast<int>(0xE8000040),   // nested too deeply
  kAMDAnswerTooLargeError = static_cast<int>(0xE8000041),  // expands into too many nodes or bytes
};

// Statuses a device's file service answers with (the numbers travel on the
// wire unchanged).
enum : int {
  kAFCUnknownError = 1,
  kAFCInvalidArgument = 7,
  kAFCObjectNotFound = 8,       // no such path
  kAFCObjectIsDirectory = 9,
  kAFCPermissionDenied = 10,
  kAFCOperationNotSupported = 15,
  kAFCObjectExists = 16,        // the path exists already
  kAFCObjectBusy = 17,
  kAFCNoSpaceLeft = 18,
  kAFCOperationWouldBlock = 19,  // the lock is held by another client
  kAFCInputOutputError = 20,
  kAFCDirectoryNotEmpty = 33,
};

namespace mobilebridge {

// A short English description of a result code of either table ("success"
// for 0, "failure" for a code outside both); static storage.
MOBILEBRIDGE_EXPORT const char* describeResult(int code);

}  // namespace mobilebridge
