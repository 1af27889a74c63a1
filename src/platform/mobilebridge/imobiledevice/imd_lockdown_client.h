// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The lockdown exchange with a device's lockdownd (port 62078) on a Channel.
//
// The requests are those of libimobiledevice 1.3.0's lockdownd_client, with
// its request dictionaries ("Label", "Request", "ProtocolVersion" "2"), its
// reading of replies (the "Request" echo, "Result", "Error") and its error
// values, so lockdownd_error_t and the backend's result codes mean what they
// meant on that client. What differs: every reply is waited for within a
// deadline of the caller's choosing (the client waits a fixed 30 s); the
// reply's bytes are decoded by plistgate before anything reads them (the
// client parses them with libplist itself); a connection lost while waiting
// is LOCKDOWN_E_MUX_ERROR, as when sending finds it (the client gives an
// unknown error); a session start or stop whose wait fails gives that
// failure (the client reads it as a missing reply, LOCKDOWN_E_PLIST_ERROR).
// The replies are read by the
// pure functions of imd_lockdown_reply.h, which the fuzz targets run.
//
// Every reply is matched to its request: its "Request" echo, and for
// GetValue and SetValue the "Domain" and "Key" it names, must be the
// request's. A reply that names another request, domain or key, a reply
// that does not come within the deadline, and a connection that fails
// while a reply is awaited leave the stream out of step with the requests
// (a late reply would be taken for the next request's): the client then
// shuts its connection down, every later request fails at once, and lost()
// says why. Nothing is sent on a lost connection.
//
// Threads: a client is used by one thread at a time, its owner (for the
// backend, under the device's `op` lock). shutdown() may be called from any
// thread while the client lives; the owner makes sure of that (DeviceEntry's
// wake handle, imd_device.h).

#include "imd_channel.h"

#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace mobilebridge {
namespace imd {

class LockdownClient {
 public:
  static constexpr uint16_t kPort = 62078;

  // Connects to lockdownd of the device. `label` goes with every request;
  // `timeout` bounds every wait for a reply and every SSL switch. 0, else
  // kAMDNotConnectedError (no such device) or kAMDMuxError (no connection),
  // as lockdownd_client_new gives.
  static int open(const std::string& udid, int connectionType, const std::string& label,
                  std::chrono::milliseconds timeout, std::unique_ptr<LockdownClient>* client);

  // The service's type ("com.apple.mobile.lockdown").
  lockdownd_error_t queryType(std::string* type);
  // A value, a whole domain (null key) or everything (both null); the caller
  // owns *value, which stays null when the reply has none.
  lockdownd_error_t getValue(const char* domain, const char* key, plist_t* value);
  // The caller keeps `value`.
  lockdownd_error_t setValue(const char* domain, const char* key, plist_t value);
  // ValidatePair with the host's pair record as usbmuxd keeps it (its
  // private keys are not sent); null record: LOCKDOWN_E_INVALID_HOST_ID.
  lockdownd_error_t validatePair(plist_t pairRecord);
  // Pair with a new record (imd_pair_record.h; its private keys are not
  // sent), with the options lockdownd_pair sends ("ExtendedPairingErrors").
  // A refusal is the reply's "Error" (the trust dialog's answers among
  // them), else LOCKDOWN_E_PAIRING_FAILED. On success *escrowBag is the
  // reply's "EscrowBag" data, or null; the caller frees it.
  lockdownd_error_t pair(plist_t pairRecord, plist_t* escrowBag);
  // Starts a session for `hostId` (with the system BUID usbmuxd gives) and
  // switches the connection to SSL when the reply asks for it. *sessionId
  // is empty when the reply names none.
  lockdownd_error_t startSession(const std::string& hostId, std::string* sessionId);
  // Ends the session and, once the device has answered, switches SSL off.
  lockdownd_error_t stopSession(const std::string& sessionId);
  // Asks lockdownd to start a service: its port (0 when the reply has none)
  // and whether it wants SSL.
  lockdownd_error_t startService(const char* name, uint16_t* port, bool* ssl);

  // Wakes a thread waiting for a reply (it fails at once) and makes later
  // requests fail. Any thread, while the client lives.
  void shutdown();

  // 0 while the connection is in step; once a reply was late, missing or
  // meant for another request, the reason: kAMDTimeOutError (no reply
  // within the deadline), kAMDInvalidResponseError (a reply to another
  // request) or kAMDMuxError (the connection failed while waiting). The
  // owner's thread.
  int lost() const { return m_lost; }
  // The gate's refusal of the last reply the client read whole
  // (kAMDAnswerTooDeepError or kAMDAnswerTooLargeError), 0 when it let the
  // reply through; taking it clears it. The owner's thread.
  int takeRefusal() {
    const int refusal = m_refusal;
    m_refusal = 0;
    return refusal;
  }

 private:
  LockdownClient(std::unique_ptr<Channel> channel, std::string label, std::chrono::milliseconds timeout);
  // A request dictionary with the label and the request's name.
  plist_t request(const char* name) const;
  // The same for GetValue and SetValue, with the domain and key when given,
  // in the order lockdownd_client writes them.
  plist_t valueRequest(const char* name, const char* domain, const char* key) const;
  // Pair and ValidatePair: the record without its private keys.
  plist_t pairRequest(const char* name, plist_t pairRecord) const;
  // Sends `message` as XML (freeing it) and waits for the reply to the
  // request `name` (with `domain` and `key` for GetValue and SetValue, null
  // when not sent). On success *reply is the reply, a dictionary or not; the
  // caller frees it. A reply to another request, none in time or a failed
  // connection marks the client lost (see lost()).
  lockdownd_error_t exchange(plist_t message, const char* name, const char* domain, const char* key, plist_t* reply);
  lockdownd_error_t exchange(plist_t message, const char* name, plist_t* reply) {
    return exchange(message, name, nullptr, nullptr, reply);
  }
  // Marks the client lost for `reason` and shuts its connection down.
  void lose(int reason);

  std::unique_ptr<Channel> m_channel;
  const std::string m_label;
  const std::chrono::milliseconds m_timeout;
  bool m_ssl = false;  // the session switched the connection to SSL
  int m_lost = 0;      // see lost()
  int m_refusal = 0;   // see takeRefusal()
};

}  // namespace imd
}  // namespace mobilebridge
