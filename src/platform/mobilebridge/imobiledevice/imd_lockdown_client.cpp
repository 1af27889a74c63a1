// SPDX-License-Identifier: LGPL-2.1-or-later
// The lockdown requests on a bounded, gated channel, as libimobiledevice
// 1.3.0's lockdownd_client makes and reads them (src/lockdown.c).
#include "imd_lockdown_client.h"

#include "imd_errors.h"
#include "imd_lockdown_reply.h"

#include <usbmuxd.h>

#include <cstdlib>
#include <cstring>

namespace mobilebridge {
namespace imd {

namespace {

constexpr const char* kProtocolVersion = "2";

// A failed wait on the channel: a timeout; a reply that is no property
// list (here also one the gate refuses); the connection lost, which the
// client reports as LOCKDOWN_E_MUX_ERROR when sending finds it and as an
// unknown error when receiving does: here it is the connection's failure
// either way, so that a caller may try again; a reply too large to be read
// (unknown, as for the client).
lockdownd_error_t receiveError(int channelResult) {
  switch (channelResult) {
    case kAMDSuccess:
      return LOCKDOWN_E_SUCCESS;
    case kAMDTimeOutError:
      return LOCKDOWN_E_RECEIVE_TIMEOUT;
    case kAMDBadHeaderError:
      return LOCKDOWN_E_PLIST_ERROR;
    case kAMDReadError:
      return LOCKDOWN_E_MUX_ERROR;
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

plist_t LockdownClient::valueRequest(const char* name, const char* domain, const char* key) const {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "Label", plist_new_string(m_label.c_str()));
  setString(dict, "Domain", domain);
  setString(dict, "Key", key);
  plist_dict_set_item(dict, "Request", plist_new_string(name));
  return dict;
}

void LockdownClient::lose(int reason) {
  if (m_lost == 0) m_lost = reason;
  m_channel->shutdown();
}

lockdownd_error_t LockdownClient::exchange(plist_t message, const char* name, const char* domain, const char* key,
                                           plist_t* reply) {
  *reply = nullptr;
  if (m_lost != 0) {
    plist_free(message);
    return m_lost == kAMDTimeOutError ? LOCKDOWN_E_RECEIVE_TIMEOUT : LOCKDOWN_E_MUX_ERROR;
  }
  const int sent = m_channel->sendPlist(message, 100);
  plist_free(message);
  if (sent != kAMDSuccess) {
    lose(kAMDMuxError);
    return LOCKDOWN_E_MUX_ERROR;
  }
  int format = 0;
  const int received = m_channel->receivePlist(reply, &format, m_timeout);
  switch (received) {
    case kAMDSuccess:
      break;
    case kAMDTimeOutError:
      // The reply may still come, and would be read as the next one's.
      lose(kAMDTimeOutError);
      return LOCKDOWN_E_RECEIVE_TIMEOUT;
    case kAMDBadHeaderError:
      // A whole frame was read (and refused): the stream is in step.
      return receiveError(received);
    case kAMDAnswerTooDeepError:
    case kAMDAnswerTooLargeError:
      // Read whole and refused by the gate: in step too. lockdownd_error_t
      // has no such error; the reason is kept for refusal().
      m_refusal = received;
      return LOCKDOWN_E_PLIST_ERROR;
    default:
      lose(kAMDMuxError);
      return receiveError(received);
  }
  if (!replyAnswers(*reply, name, domain, key)) {
    plist_free(*reply);
    *reply = nullptr;
    lose(kAMDInvalidResponseError);
    return LOCKDOWN_E_UNKNOWN_ERROR;
  }
  return LOCKDOWN_E_SUCCESS;
}

lockdownd_error_t LockdownClient::queryType(std::string* type) {
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(request("QueryType"), "QueryType", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readQueryTypeReply(reply, type);
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::getValue(const char* domain, const char* key, plist_t* value) {
  if (!value) return LOCKDOWN_E_INVALID_ARG;
  *value = nullptr;
  plist_t message = valueRequest("GetValue", domain, key);
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, "GetValue", domain, key, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readGetValueReply(reply, value);
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::setValue(const char* domain, const char* key, plist_t value) {
  if (!value) return LOCKDOWN_E_INVALID_ARG;
  plist_t message = valueRequest("SetValue", domain, key);
  plist_dict_set_item(message, "Value", plist_copy(value));
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, "SetValue", domain, key, &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readSetValueReply(reply);
  plist_free(reply);
  return error;
}

plist_t LockdownClient::pairRequest(const char* name, plist_t pairRecord) const {
  plist_t sent = plist_copy(pairRecord);
  plist_dict_remove_item(sent, "RootPrivateKey");
  plist_dict_remove_item(sent, "HostPrivateKey");
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "Label", plist_new_string(m_label.c_str()));
  plist_dict_set_item(message, "PairRecord", sent);
  plist_dict_set_item(message, "Request", plist_new_string(name));
  plist_dict_set_item(message, "ProtocolVersion", plist_new_string(kProtocolVersion));
  return message;
}

lockdownd_error_t LockdownClient::pair(plist_t pairRecord, plist_t* escrowBag) {
  if (!escrowBag) return LOCKDOWN_E_INVALID_ARG;
  *escrowBag = nullptr;
  if (!pairRecord || plist_get_node_type(pairRecord) != PLIST_DICT) return LOCKDOWN_E_INVALID_ARG;
  plist_t message = pairRequest("Pair", pairRecord);
  plist_t options = plist_new_dict();
  plist_dict_set_item(options, "ExtendedPairingErrors", plist_new_bool(1));
  plist_dict_set_item(message, "PairingOptions", options);
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, "Pair", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readPairReply(reply, escrowBag);
  plist_free(reply);
  return error;
}

lockdownd_error_t LockdownClient::validatePair(plist_t pairRecord) {
  if (!pairRecord || plist_get_node_type(pairRecord) != PLIST_DICT) return LOCKDOWN_E_INVALID_HOST_ID;
  plist_t message = pairRequest("ValidatePair", pairRecord);
  plist_t reply = nullptr;
  lockdownd_error_t error = exchange(message, "ValidatePair", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readValidatePairReply(reply);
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
  // The client reads any failed wait here as a missing reply; here a
  // timeout or a lost connection says what it is, as for other requests.
  lockdownd_error_t error = exchange(message, "StartSession", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  bool ssl = false;
  error = readStartSessionReply(reply, sessionId, &ssl);
  if (error == LOCKDOWN_E_SUCCESS) {
    if (ssl) {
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
  lockdownd_error_t error = exchange(message, "StopSession", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readStopSessionReply(reply);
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
  lockdownd_error_t error = exchange(message, "StartService", &reply);
  if (error != LOCKDOWN_E_SUCCESS) return error;
  error = readStartServiceReply(reply, port, ssl);
  plist_free(reply);
  return error;
}

}  // namespace imd
}  // namespace mobilebridge
