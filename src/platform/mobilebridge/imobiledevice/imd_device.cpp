// SPDX-License-Identifier: LGPL-2.1-or-later
// The device registry and the lockdown operations of one device.
#include "imd_device.h"
#include <mobilebridge/cftype.h>

#include "imd_errors.h"
#include "imd_pair_record.h"
#include "imd_retry.h"

#include <plistgate/plist_gate.h>
#include <supportkit/log.h>

#include <usbmuxd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace mobilebridge {
namespace imd {

namespace {

constexpr const char* kLockdownType = "com.apple.mobile.lockdown";

std::string hostIdOf(plist_t record) {
  if (!record || plist_get_node_type(record) != PLIST_DICT) return {};
  plist_t node = plist_dict_get_item(record, kRecordHostId);
  return plistStringText(node);
}

// The bytes of a data node; empty for any other.
std::string dataBytes(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DATA) return {};
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  return bytes ? std::string(bytes, static_cast<size_t>(length)) : std::string();
}

// usbmuxd's own answers to a request (libusbmuxd gives them negated, and 1
// for a result without a record); everything else of libusbmuxd's is a
// socket that could not be connected, written or read.
bool usbmuxdAnswered(int result) { return result == 1 || (result <= -2 && result >= -6); }

// Saves a new record through usbmuxd under the device's DeviceID, as
// lockdownd_pair does (usbmuxd then tells its listeners the device paired).
int savePairRecord(const DeviceEntry& device, plist_t record) {
  char* data = nullptr;
  uint32_t size = 0;
  plist_to_bin(record, &data, &size);
  if (!data || size == 0) {
    std::free(data);
    return kAMDSavePairRecordFailedError;
  }
  const int saved = retryRefused(
      [&] { return usbmuxd_save_pair_record_with_device_id(device.udid.c_str(), device.muxHandle, data, size); },
      [](int result) { return result != 0 && !usbmuxdAnswered(result); });
  std::free(data);
  if (saved == 0) return kAMDSuccess;
  return usbmuxdAnswered(saved) ? kAMDSavePairRecordFailedError : kAMDMuxError;
}

}  // namespace

// The connection closes with the entry; the device ends a session left on it.
DeviceEntry::~DeviceEntry() = default;

void DeviceEntry::shutLockdown() {
  zephlin::MutexLock lock(m_wakeMutex);
  if (m_published) m_published->shutdown();
}

bool DeviceEntry::publishLockdown(LockdownClient* client, uint64_t appearance) {
  zephlin::MutexLock lock(m_wakeMutex);
  // A departure marks the entry absent before it shuts down what is
  // published: seen here absent, or reached there.
  if (!present || generation != appearance) return false;
  m_published = client;
  return true;
}

void DeviceEntry::withdrawLockdown() {
  zephlin::MutexLock lock(m_wakeMutex);
  m_published = nullptr;
}

PairRecordRead readPairRecord(const std::string& udid, plist_t* record) {
  *record = nullptr;
  char* data = nullptr;
  uint32_t size = 0;
  const int read = retryRefused(
      [&] {
        std::free(data);
        data = nullptr;
        return usbmuxd_read_pair_record(udid.c_str(), &data, &size);
      },
      [](int result) { return result != 0 && !usbmuxdAnswered(result); });
  if (read != 0 || !data || size == 0) {
    std::free(data);
    return read == 0 || usbmuxdAnswered(read) ? PairRecordRead::None : PairRecordRead::Unreachable;
  }
  plist_t parsed = plistgate::parse(data, size, plistgate::Source::PairRecord);
  std::free(data);
  if (parsed && plist_get_node_type(parsed) != PLIST_DICT) {
    plist_free(parsed);
    parsed = nullptr;
  }
  *record = parsed;
  return parsed ? PairRecordRead::Found : PairRecordRead::None;
}

// --- registry ---

std::shared_ptr<DeviceEntry> DeviceRegistry::find(am_device* handle) const {
  if (!handle) return nullptr;
  zephlin::MutexLock lock(m_mutex);
  for (const auto& entry : m_entries)
    if (entry->handle() == handle) return entry;
  return nullptr;
}

std::shared_ptr<DeviceEntry> DeviceRegistry::attach(const std::string& udid, int connectionType, uint32_t muxHandle,
                                                    bool* arrived) {
  zephlin::MutexLock lock(m_mutex);
  std::shared_ptr<DeviceEntry> entry;
  for (const auto& candidate : m_entries)
    if (candidate->udid == udid && candidate->connectionType == connectionType) entry = candidate;
  if (!entry) {
    entry = std::make_shared<DeviceEntry>(udid, connectionType);
    m_entries.push_back(entry);
  }
  entry->muxHandle = muxHandle;
  const bool wasPresent = entry->present.exchange(true);
  if (!wasPresent) ++entry->generation;
  if (arrived) *arrived = !wasPresent;
  return entry;
}

std::shared_ptr<DeviceEntry> DeviceRegistry::detach(const std::string& udid, int connectionType) {
  zephlin::MutexLock lock(m_mutex);
  for (const auto& entry : m_entries)
    if (entry->udid == udid && entry->connectionType == connectionType && entry->present.exchange(false))
      return entry;
  return nullptr;
}

std::shared_ptr<DeviceEntry> DeviceRegistry::findPresent(const std::string& udid, int connectionType) const {
  zephlin::MutexLock lock(m_mutex);
  for (const auto& entry : m_entries)
    if (entry->udid == udid && entry->connectionType == connectionType && entry->present) return entry;
  return nullptr;
}

std::vector<std::shared_ptr<DeviceEntry>> DeviceRegistry::presentDevices() const {
  zephlin::MutexLock lock(m_mutex);
  std::vector<std::shared_ptr<DeviceEntry>> present;
  for (const auto& entry : m_entries)
    if (entry->present) present.push_back(entry);
  return present;
}

// --- lockdown ---

int Lockdown::leftOr(const DeviceEntry& device, int result) {
  return result != kAMDSuccess && !device.present ? kAMDNotConnectedError : result;
}

int Lockdown::settleLocked(DeviceEntry& device, int result) {
  const int lost = device.lockdown ? device.lockdown->lost() : 0;
  if (lost == 0) {
    // A reply the gate refused is said as such, not as a reply that does not
    // parse (and not, for pairing, as a missing pairing).
    const int refusal = device.lockdown ? device.lockdown->takeRefusal() : 0;
    return refusal != 0 && result != kAMDSuccess ? leftOr(device, refusal) : result;
  }
  Log("ZEPH", 1, "lockdown connection of %s closed: %s", device.udid.c_str(),
      lost == kAMDInvalidResponseError ? "a reply answered another request" : describeResult(lost));
  closeLocked(device);
  device.lockdownLost = lost;
  return leftOr(device, lost);
}

int Lockdown::unconnectedResult(const DeviceEntry& device) {
  return device.lockdownLost != 0 && device.present ? device.lockdownLost : kAMDNotConnectedError;
}

void Lockdown::closeLocked(DeviceEntry& device) {
  // As lockdownd_client_free: a running session is stopped first (not on a
  // connection that is out of step: nothing more is sent on it), the one a
  // validation kept included.
  const std::string& running = device.sessionActive ? device.sessionId : device.validationSessionId;
  if (device.lockdown && !running.empty() && device.lockdown->lost() == 0) device.lockdown->stopSession(running);
  device.withdrawLockdown();
  device.lockdown.reset();
  device.sessionActive = false;
  device.sessionId.clear();
  device.validationSessionId.clear();
  device.version = -1;
  device.pairValidated = false;
}

bool Lockdown::connectedLocked(DeviceEntry& device) {
  if (device.lockdown && device.lockdownGeneration != device.generation) closeLocked(device);
  return device.lockdown != nullptr && device.present;
}

int Lockdown::openLocked(DeviceEntry& device, uint64_t appearance) {
  std::unique_ptr<LockdownClient> client;
  const int opened = LockdownClient::open(device.udid, device.connectionType, m_label, m_timeout, &client);
  if (opened != kAMDSuccess) return opened;
  if (!device.publishLockdown(client.get(), appearance)) return kAMDNotConnectedError;
  device.lockdown = std::move(client);
  device.lockdownGeneration = appearance;
  device.lockdownLost = 0;
  return kAMDSuccess;
}

int Lockdown::connect(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!device.present) return kAMDNotConnectedError;
  if (connectedLocked(device)) return kAMDSuccess;  // already open
  const int opened = openLocked(device, device.generation);
  if (opened != kAMDSuccess) return opened;
  // Only a lockdown service on the other end makes a usable connection.
  std::string type;
  const lockdownd_error_t error = device.lockdown->queryType(&type);
  if (error != LOCKDOWN_E_SUCCESS || type != kLockdownType) {
    const int refusal = device.lockdown->takeRefusal();
    closeLocked(device);
    device.lockdownLost = 0;
    const int result = error == LOCKDOWN_E_SUCCESS ? kAMDInvalidResponseError : fromLockdown(error);
    return leftOr(device, refusal != 0 ? refusal : result);
  }
  return kAMDSuccess;
}

int Lockdown::disconnect(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!device.lockdown) {
    // A connection closed under its holders is given back like an open one.
    const bool lost = device.lockdownLost != 0;
    device.lockdownLost = 0;
    return lost ? kAMDSuccess : kAMDNotConnectedError;
  }
  closeLocked(device);
  return kAMDSuccess;
}

int Lockdown::isPaired(DeviceEntry& device) {
  plist_t record = nullptr;
  const PairRecordRead read = readPairRecord(device.udid, &record);
  const std::string hostId = hostIdOf(record);
  plist_free(record);
  if (read == PairRecordRead::Unreachable) return kAMDMuxError;
  if (hostId.empty()) return 0;
  zephlin::MutexLock lock(device.op);
  return hostId == device.rejectedHostId ? 0 : 1;
}

int Lockdown::pair(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return unconnectedResult(device);
  if (const int lost = endValidationSessionLocked(device)) return lost;
  return settleLocked(device, leftOr(device, pairLocked(device)));
}

int Lockdown::pairLocked(DeviceEntry& device) {
  LockdownClient& client = *device.lockdown;
  // As lockdownd_pair: the device's public key, then its Wi-Fi address
  // (asked before the Pair request: iOS 7 drops the connection for it
  // after), then Pair with a record made for that key.
  plist_t value = nullptr;
  lockdownd_error_t error = client.getValue(nullptr, "DevicePublicKey", &value);
  std::string publicKey;
  if (error == LOCKDOWN_E_SUCCESS) publicKey = dataBytes(value);
  plist_free(value);
  if (error != LOCKDOWN_E_SUCCESS) return fromLockdown(error);
  if (publicKey.empty()) return kAMDInvalidResponseError;
  plist_t record = makePairRecord(publicKey);
  if (!record) return kAMDSSLError;
  // A device's refusal to give its Wi-Fi address leaves it out of the
  // record, as for lockdownd_pair; a reply the gate refused, a lost
  // connection or a timeout fail the pairing. Only a text is kept, the
  // form devices give it in.
  plist_t wifi = nullptr;
  error = client.getValue(nullptr, "WiFiAddress", &wifi);
  if (error == LOCKDOWN_E_PLIST_ERROR || error == LOCKDOWN_E_MUX_ERROR || error == LOCKDOWN_E_RECEIVE_TIMEOUT) {
    plist_free(wifi);
    plist_free(record);
    return fromLockdown(error);
  }
  plist_t escrowBag = nullptr;
  error = client.pair(record, &escrowBag);
  int result = fromLockdown(error);
  if (error == LOCKDOWN_E_SUCCESS) {
    if (escrowBag) plist_dict_set_item(record, kRecordEscrowBag, escrowBag);
    if (wifi && plist_get_node_type(wifi) == PLIST_STRING) {
      plist_dict_set_item(record, kRecordWifiAddress, wifi);
      wifi = nullptr;
    }
    result = savePairRecord(device, record);
    if (result == kAMDSuccess) device.pairValidated = false;
  }
  plist_free(wifi);
  plist_free(record);
  return result;
}

int Lockdown::noteRejection(DeviceEntry& device, const std::string& hostId, lockdownd_error_t error) {
  if (error == LOCKDOWN_E_INVALID_HOST_ID) device.rejectedHostId = hostId;
  return fromLockdown(error);
}

int Lockdown::validateOldDeviceLocked(DeviceEntry& device, plist_t record, const std::string& hostId) {
  if (device.version == -1) {
    // As lockdownd_client_new_with_handshake reads it: "%d.%d.%d", at least
    // two numbers. A read that got no reply (timed out, out of step) fails
    // the call and is made again on the next connection; a version the
    // device answered with that does not read as one is unknown, and an
    // unknown version is not taken for one older than 7 (libimobiledevice
    // reads it as 0 and sends ValidatePair to any phone, a current one
    // included).
    plist_t value = nullptr;
    const lockdownd_error_t error = device.lockdown->getValue(nullptr, "ProductVersion", &value);
    const std::string text = error == LOCKDOWN_E_SUCCESS ? plistStringText(value) : std::string();
    plist_free(value);
    const int lost = settleLocked(device, kAMDSuccess);
    if (lost != kAMDSuccess) return lost;
    int parts[3] = {0, 0, 0};
    device.version = DeviceEntry::kVersionUnknown;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]) >= 2)
      device.version = ((parts[0] & 0xFF) << 16) | ((parts[1] & 0xFF) << 8) | (parts[2] & 0xFF);
  }
  if (device.version == DeviceEntry::kVersionUnknown || device.version >= (7 << 16) || device.pairValidated)
    return kAMDSuccess;
  const lockdownd_error_t error = device.lockdown->validatePair(record);
  if (error == LOCKDOWN_E_SUCCESS) device.pairValidated = true;
  return settleLocked(device, noteRejection(device, hostId, error));
}

int Lockdown::openSessionLocked(DeviceEntry& device, std::string* sessionId) {
  plist_t record = nullptr;
  const PairRecordRead read = readPairRecord(device.udid, &record);
  const std::string hostId = hostIdOf(record);
  int result = read == PairRecordRead::Unreachable ? kAMDMuxError : kAMDMissingPairRecordError;
  if (!hostId.empty()) {
    // A switch to SSL that usbmuxd's refusal cut short is made again by
    // the channel (Channel::enableSsl).
    result = validateOldDeviceLocked(device, record, hostId);
    if (result == kAMDSuccess)
      result = settleLocked(device, noteRejection(device, hostId, device.lockdown->startSession(hostId, sessionId)));
  }
  plist_free(record);
  return result;
}

int Lockdown::endValidationSessionLocked(DeviceEntry& device) {
  if (device.validationSessionId.empty()) return 0;
  const std::string sessionId = std::move(device.validationSessionId);
  device.validationSessionId.clear();
  // As a validation did before it kept its session: the device's answer to
  // StopSession is not looked at, a lost connection is.
  device.lockdown->stopSession(sessionId);
  const int result = settleLocked(device, kAMDSuccess);
  return result == kAMDSuccess ? 0 : result;
}

int Lockdown::validatePairing(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return unconnectedResult(device);
  // A running session proves the pairing, and so does the one the last
  // validation on this connection kept.
  if (device.sessionActive || !device.validationSessionId.empty()) return kAMDSuccess;
  // The device accepts a pairing when it opens a session for its host id.
  // The session is kept for a startSession that follows (see
  // endValidationSessionLocked for every other request).
  std::string sessionId;
  const int result = openSessionLocked(device, &sessionId);
  if (result == kAMDSuccess) device.validationSessionId = sessionId;
  return leftOr(device, result);
}

int Lockdown::startSession(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return unconnectedResult(device);
  if (device.sessionActive) return kAMDSuccess;
  if (!device.validationSessionId.empty()) {
    // The validation's session, started for the same host id moments ago
    // on this connection, becomes the caller's.
    device.sessionId = std::move(device.validationSessionId);
    device.validationSessionId.clear();
    device.sessionActive = true;
    return kAMDSuccess;
  }
  std::string sessionId;
  const int result = openSessionLocked(device, &sessionId);
  if (result != kAMDSuccess) return leftOr(device, result);
  device.sessionId = sessionId;
  device.sessionActive = true;
  return kAMDSuccess;
}

int Lockdown::stopSession(DeviceEntry& device) {
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device) || !device.sessionActive) return kAMDSessionInactiveError;
  device.sessionActive = false;
  const lockdownd_error_t error =
      device.sessionId.empty() ? LOCKDOWN_E_SUCCESS : device.lockdown->stopSession(device.sessionId);
  device.sessionId.clear();
  return settleLocked(device, leftOr(device, fromLockdown(error)));
}

plist_t Lockdown::copyValue(DeviceEntry& device, const char* domain, const char* key) {
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return nullptr;
  if (endValidationSessionLocked(device) != 0) return nullptr;
  plist_t value = nullptr;
  if (device.lockdown->getValue(domain, key, &value) != LOCKDOWN_E_SUCCESS) {
    plist_free(value);
    settleLocked(device, kAMDSuccess);
    return nullptr;
  }
  return value;
}

int Lockdown::setValue(DeviceEntry& device, const char* domain, const char* key, plist_t value) {
  if (!value) return kAMDInvalidArgumentError;
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return unconnectedResult(device);
  if (const int lost = endValidationSessionLocked(device)) return lost;
  const int result = leftOr(device, fromLockdown(device.lockdown->setValue(domain, key, value)));  // the caller keeps `value`
  return settleLocked(device, result);
}

int Lockdown::startService(DeviceEntry& device, const char* name, uint16_t* port, bool* ssl) {
  if (!name || !port || !ssl) return kAMDInvalidArgumentError;
  zephlin::MutexLock lock(device.op);
  if (!connectedLocked(device)) return unconnectedResult(device);
  if (const int lost = endValidationSessionLocked(device)) return lost;
  const lockdownd_error_t error = device.lockdown->startService(name, port, ssl);
  if (error != LOCKDOWN_E_SUCCESS) return settleLocked(device, leftOr(device, fromLockdown(error)));
  return *port == 0 ? kAMDInvalidResponseError : kAMDSuccess;
}

}  // namespace imd
}  // namespace mobilebridge
