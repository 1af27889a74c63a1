// SPDX-License-Identifier: LGPL-2.1-or-later
// lockdownd's replies read as libimobiledevice 1.3.0's lockdownd_client
// reads them (src/lockdown.c: lockdown_check_result and the requests).
#include "imd_lockdown_reply.h"
#include "imd_plist_values.h"


#include <cstring>
#include <limits>

namespace mobilebridge {
namespace imd {

namespace {

// lockdownd's error names, as lockdownd_strtoerr maps them.
struct ErrorName {
  const char* name;
  lockdownd_error_t error;
};

constexpr ErrorName kErrorNames[] = {
    {"InvalidResponse", LOCKDOWN_E_INVALID_RESPONSE},
    {"MissingKey", LOCKDOWN_E_MISSING_KEY},
    {"MissingValue", LOCKDOWN_E_MISSING_VALUE},
    {"GetProhibited", LOCKDOWN_E_GET_PROHIBITED},
    {"SetProhibited", LOCKDOWN_E_SET_PROHIBITED},
    {"RemoveProhibited", LOCKDOWN_E_REMOVE_PROHIBITED},
    {"ImmutableValue", LOCKDOWN_E_IMMUTABLE_VALUE},
    {"PasswordProtected", LOCKDOWN_E_PASSWORD_PROTECTED},
    {"UserDeniedPairing", LOCKDOWN_E_USER_DENIED_PAIRING},
    {"PairingDialogResponsePending", LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING},
    {"MissingHostID", LOCKDOWN_E_MISSING_HOST_ID},
    {"InvalidHostID", LOCKDOWN_E_INVALID_HOST_ID},
    {"SessionActive", LOCKDOWN_E_SESSION_ACTIVE},
    {"SessionInactive", LOCKDOWN_E_SESSION_INACTIVE},
    {"MissingSessionID", LOCKDOWN_E_MISSING_SESSION_ID},
    {"InvalidSessionID", LOCKDOWN_E_INVALID_SESSION_ID},
    {"MissingService", LOCKDOWN_E_MISSING_SERVICE},
    {"InvalidService", LOCKDOWN_E_INVALID_SERVICE},
    {"ServiceLimit", LOCKDOWN_E_SERVICE_LIMIT},
    {"MissingPairRecord", LOCKDOWN_E_MISSING_PAIR_RECORD},
    {"SavePairRecordFailed", LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED},
    {"InvalidPairRecord", LOCKDOWN_E_INVALID_PAIR_RECORD},
    {"InvalidActivationRecord", LOCKDOWN_E_INVALID_ACTIVATION_RECORD},
    {"MissingActivationRecord", LOCKDOWN_E_MISSING_ACTIVATION_RECORD},
    {"ServiceProhibited", LOCKDOWN_E_SERVICE_PROHIBITED},
    {"EscrowLocked", LOCKDOWN_E_ESCROW_LOCKED},
    {"PairingProhibitedOverThisConnection", LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION},
    {"FMiPProtected", LOCKDOWN_E_FMIP_PROTECTED},
    {"MCProtected", LOCKDOWN_E_MC_PROTECTED},
    {"MCChallengeRequired", LOCKDOWN_E_MC_CHALLENGE_REQUIRED},
};

lockdownd_error_t errorNamed(const std::string& name) {
  for (const auto& entry : kErrorNames)
    if (name == entry.name) return entry.error;
  return LOCKDOWN_E_UNKNOWN_ERROR;
}

// A string item of a dictionary; false when absent or not a string (a
// reply that is no dictionary has no items).
bool stringItem(plist_t dict, const char* key, std::string* text) {
  return textOf(plist_dict_get_item(dict, key), text);
}

bool boolItem(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  uint8_t value = 0;
  if (node && plist_get_node_type(node) == PLIST_BOOLEAN) plist_get_bool_val(node, &value);
  return value != 0;
}

// The "Error" of a reply, when it is a string.
lockdownd_error_t replyError(plist_t reply, lockdownd_error_t otherwise) {
  std::string name;
  return stringItem(reply, "Error", &name) ? errorNamed(name) : otherwise;
}

// As lockdown_check_result: the reply must echo the request; a "Result" of
// "Success" succeeds, any other fails; without one (iOS 5 and later) an
// "Error" names the failure, and its absence succeeds.
lockdownd_error_t checkResult(plist_t reply, const char* match) {
  std::string echo;
  if (!stringItem(reply, "Request", &echo) || echo != match) return LOCKDOWN_E_UNKNOWN_ERROR;
  plist_t result = plist_dict_get_item(reply, "Result");
  if (!result) {
    if (!plist_dict_get_item(reply, "Error")) return LOCKDOWN_E_SUCCESS;
    return replyError(reply, LOCKDOWN_E_UNKNOWN_ERROR);
  }
  std::string text;
  return stringItem(reply, "Result", &text) && text == "Success" ? LOCKDOWN_E_SUCCESS : LOCKDOWN_E_UNKNOWN_ERROR;
}

// Whether the reply's item `key`, when it is a text, is `expected` (null: the
// reply must not name one).
bool echoes(plist_t reply, const char* key, const char* expected) {
  std::string text;
  if (!stringItem(reply, key, &text)) return true;
  return expected && text == expected;
}

}  // namespace

bool replyAnswers(plist_t reply, const char* name, const char* domain, const char* key) {
  if (!reply || plist_get_node_type(reply) != PLIST_DICT || !name) return true;
  std::string echo;
  if (stringItem(reply, "Request", &echo) && echo != name) return false;
  // Only value requests name a domain and a key.
  if (std::strcmp(name, "GetValue") != 0 && std::strcmp(name, "SetValue") != 0) return true;
  return echoes(reply, "Domain", domain) && echoes(reply, "Key", key);
}

lockdownd_error_t readQueryTypeReply(plist_t reply, std::string* type) {
  std::string text;
  const lockdownd_error_t error = stringItem(reply, "Type", &text) ? LOCKDOWN_E_SUCCESS : LOCKDOWN_E_UNKNOWN_ERROR;
  if (type) *type = text;
  return error;
}

lockdownd_error_t readGetValueReply(plist_t reply, plist_t* value) {
  *value = nullptr;
  const lockdownd_error_t error = checkResult(reply, "GetValue");
  if (error == LOCKDOWN_E_SUCCESS) {
    plist_t node = plist_dict_get_item(reply, "Value");
    if (node) *value = plist_copy(node);
  }
  return error;
}

lockdownd_error_t readSetValueReply(plist_t reply) { return checkResult(reply, "SetValue"); }

lockdownd_error_t readStopSessionReply(plist_t reply) { return checkResult(reply, "StopSession"); }

lockdownd_error_t readValidatePairReply(plist_t reply) {
  if (checkResult(reply, "ValidatePair") == LOCKDOWN_E_SUCCESS) return LOCKDOWN_E_SUCCESS;
  return replyError(reply, LOCKDOWN_E_PAIRING_FAILED);
}

lockdownd_error_t readPairReply(plist_t reply, plist_t* escrowBag) {
  *escrowBag = nullptr;
  if (checkResult(reply, "Pair") != LOCKDOWN_E_SUCCESS) return replyError(reply, LOCKDOWN_E_PAIRING_FAILED);
  plist_t node = plist_dict_get_item(reply, "EscrowBag");
  if (node && plist_get_node_type(node) == PLIST_DATA) *escrowBag = plist_copy(node);
  return LOCKDOWN_E_SUCCESS;
}

lockdownd_error_t readStartSessionReply(plist_t reply, std::string* sessionId, bool* ssl) {
  sessionId->clear();
  *ssl = false;
  const lockdownd_error_t error = checkResult(reply, "StartSession");
  if (error != LOCKDOWN_E_SUCCESS) return error;
  stringItem(reply, "SessionID", sessionId);
  *ssl = boolItem(reply, "EnableSessionSSL");
  return error;
}

lockdownd_error_t readStartServiceReply(plist_t reply, uint16_t* port, bool* ssl) {
  *port = 0;
  *ssl = false;
  const lockdownd_error_t error = checkResult(reply, "StartService");
  if (error != LOCKDOWN_E_SUCCESS) return replyError(reply, error);
  uint64_t value = 0;
  uintOf(plist_dict_get_item(reply, "Port"), &value);
  // libimobiledevice keeps the low 16 bits, which may name another port.
  if (value <= std::numeric_limits<uint16_t>::max()) *port = static_cast<uint16_t>(value);
  *ssl = boolItem(reply, "EnableServiceSSL");
  return error;
}

}  // namespace imd
}  // namespace mobilebridge
