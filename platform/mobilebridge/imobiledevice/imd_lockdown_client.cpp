// SPDX-License-Identifier: LGPL-2.1-or-later
// The lockdown requests on a bounded, gated channel, as libimobiledevice
// 1.3.0's lockdownd_client makes and reads them (src/lockdown.c).
#include "imd_lockdown_client.h"
#include <mobilebridge/cftype.h>

#include "imd_errors.h"

#include <usbmuxd.h>

#include <cstdlib>
#include <cstring>

namespace mobilebridge {
namespace imd {

namespace {

constexpr const char* kProtocolVersion = "2";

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
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
  *text = plistStringText(node);
  return true;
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

// As lockdown_check_result: the reply must echo the request (when `match`
// is given); a "Result" of "Success" succeeds, any other fails; without one
// (iOS 5 and later) an "Error" names the failure, and its absence succeeds.
lockdownd_error_t checkResult(plist_t reply, const char* match) {
  std::string echo;
  if (!stringItem(reply, "Request", &echo)) return LOCKDOWN_E_UNKNOWN_ERROR;
  if (match && echo != match) return LOCKDOWN_E_UNKNOWN_ERROR;
  plist_t result = plist_dict_get_item(reply, "Result");
  if (!result) {
    if (!plist_dict_get_item(reply, "Error")) return LOCKDOWN_E_SUCCESS;
    return replyError(reply, LOCKDOWN_E_UNKNOWN_ERROR);
  }
  std::string text;
  return stringItem(reply, "Result", &text) && text == "Success" ? LOCKDOWN_E_SUCCESS : LOCKDOWN_E_UNKNOWN_ERROR;
}

// A failed wait on the channel, as property_list_service reports it to the
// lockdown client: a timeout, a reply that is no property list (here also
// one the gate refuses), or a failed read.
lockdownd_error_t receiveError(int channelResult) {
  switch (channelResult) {
    case kAMDSuccess:
      return LOCKDOWN_E_SUCCESS;
    case kAMDTimeOutError:
      return LOCKDOWN_E_RECEIVE_TIMEOUT;
    case kAMDBadHeaderError:
      return LOCKDOWN_E_PLIST_ERROR;
    default:
      return LOCKDOWN_E_UNKNOWN_ERROR;
  }
}

void setString(plist_t dict, const char* key, const char* value) {
  if (value) plist_dict_set_item(dict, key, plist_new_string(value));
}

}  // namespace

LockdownClient::LockdownClient(std::unique_ptr<Channel> channel, std::string label, std::chrono::milliseconds timeout)
    : m_channel(std::move(channel)), m_label(std::move(label)), m_timeout(timeout) {}

int LockdownClient::open(const std::string& udid, int connectionType, const std::string& label,
                         std::chrono::milliseconds timeout, std::unique_ptr<LockdownClient>* client) {
  if (!client) return kAMDInvalidArgumentError;
  std::unique_ptr<Channel> channel;
  const int result = Channel::open(udid, connectionType, kPort, false, timeout, &channel);
  if (result != kAMDSuccess) return result;
  client->reset(new LockdownClient(std::move(channel), label, timeout));
  return kAMDSuccess;
}

void LockdownClient::shutdown() { m_channel->shutdown(); }

plist_t LockdownClient::request(const char* name) const {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "Label", plist_new_string(m_label.c_str()));
  plist_dict_set_item(dict, "Request", plist_new_string(name));
  return dict;
}

lockdownd_error_t LockdownClient::exchange(plist_t message, plist_t* reply) {
  *reply = nullptr;
  const int sent = m_channel->sendPlist(message, 100);
  plist_free(message);
  if (sent != kAMDSuccess) return LOCKDOWN_E_MUX_ERROR;
  int format = 0;
  return receiveError(m_channel->receivePlist(reply, &format, m_timeout));
}

lockdownd_error_t LockdownClient::queryType(std::string* type) {
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(request("QueryType"), &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  std::string text;
  error = stringItem(reply, "Type", &text) ? LOCKDOWN_E_SUCCESS : LOCKDOWN_E_UNKNOWN_ERROR;
  if (type) *type = text;
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::getValue(const char* domain, const char* key, plist_t* value) {
  if (!value) return LOCKDOWN_E_INVALID_ARG;
  *value = nullptr;
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
  setString(message, "Domain", domain);
  setString(message, "Key", key);
  plist_dict_set_item(message, "Request", plist_new_string("GetValue"));
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = checkResult(reply, "GetValue");
  if (error == LOCKDOWN_E_SUCCESS) {
    plist_t node = plist_dict_get_item(reply, "Value");
    if (node) *value = plist_copy(node);
  }
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::setValue(const char* domain, const char* key, plist_t value) {
  if (!value) return LOCKDOWN_E_INVALID_ARG;
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
  setString(message, "Domain", domain);
  setString(message, "Key", key);
  plist_dict_set_item(message, "Request", plist_new_string("SetValue"));
  plist_dict_set_item(message, "Value", plist_copy(value));
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = checkResult(reply, "SetValue");
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::validatePair(plist_t pairRecord) {
  if (!pairRecord || plist_get_node_type(pairRecord) != PLIST_DICT) return LOCKDOWN_E_INVALID_HOST_ID;
  plist_t sent = plist_copy(pairRecord);
  plist_dict_remove_item(sent, "RootPrivateKey");
  plist_dict_remove_item(sent, "HostPrivateKey");
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
  plist_dict_set_item(message, "PairRecord", sent);
  plist_dict_set_item(message, "Request", plist_new_string("ValidatePair"));
  plist_dict_set_item(message, "ProtocolVersion", plist_new_string(kProtocolVersion));
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  if (checkResult(reply, "ValidatePair") != LOCKDOWN_E_SUCCESS) error = replyError(reply, LOCKDOWN_E_PAIRING_FAILED);
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::startSession(const std::string& hostId, std::string* sessionId) {
  if (!sessionId) return LOCKDOWN_E_INVALID_ARG;
  sessionId->clear();
  plist_t message = request("StartSession");
  plist_dict_set_item(message, "HostID", plist_new_string(hostId.c_str()));
  char* buid = nullptr;
  if (usbmuxd_read_buid(&buid) == 0 && buid) plist_dict_set_item(message, "SystemBUID", plist_new_string(buid));
  std::free(buid);
  plist_t reply = nullptr;
  // As the client does, any failed wait reads as a missing reply here.
  if (exchange(message, &reply) != LOCKDOWN_E_SUCCESS || !reply) return LOCKDOWN_E_PLIST_ERROR;
  lockdownd_error_t error = checkResult(reply, "StartSession");
  if (error == LOCKDOWN_E_SUCCESS) {
    stringItem(reply, "SessionID", sessionId);
    if (boolItem(reply, "EnableSessionSSL")) {
      error = m_channel->enableSsl(m_timeout) == kAMDSuccess ? LOCKDOWN_E_SUCCESS : LOCKDOWN_E_SSL_ERROR;
      m_ssl = error == LOCKDOWN_E_SUCCESS;
    } else {
      m_ssl = false;
    }
  }
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::stopSession(const std::string& sessionId) {
  if (sessionId.empty()) return LOCKDOWN_E_INVALID_ARG;
  plist_t message = request("StopSession");
  plist_dict_set_item(message, "SessionID", plist_new_string(sessionId.c_str()));
  plist_t reply = nullptr;
  // As the client does: without a reply the connection stays as it is.
  if (exchange(message, &reply) != LOCKDOWN_E_SUCCESS || !reply) return LOCKDOWN_E_PLIST_ERROR;
  const lockdownd_error_t error = checkResult(reply, "StopSession");
  plist_free(reply);
  if (m_ssl) {
    m_channel->disableSsl(m_timeout);
    m_ssl = false;
  }
  return error;
}

lockdownd_error_t LockdownClient::startService(const char* name, uint16_t* port, bool* ssl) {
  if (!name || !port || !ssl) return LOCKDOWN_E_INVALID_ARG;
  *port = 0;
  *ssl = false;
  plist_t message = request("StartService");
  plist_dict_set_item(message, "Service", plist_new_string(name));
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = checkResult(reply, "StartService");
  if (error == LOCKDOWN_E_SUCCESS) {
    plist_t node = plist_dict_get_item(reply, "Port");
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    *port = static_cast<uint16_t>(value);
    *ssl = boolItem(reply, "EnableServiceSSL");
  } else {
    error = replyError(reply, error);
  }
  plist_free(reply);
  return error;
}

}  // namespace imd
}  // namespace mobilebridge
