// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A stand-in for usbmuxd and one device, for tests of the libimobiledevice
// backend: a usbmuxd-protocol server on a private Unix socket (libusbmuxd
// finds it through USBMUXD_SOCKET_ADDRESS) that announces devices, keeps pair
// records in its own directory, and forwards connections to a fake lockdown
// service and to fake notification-proxy, installation-proxy and file
// services. Faults can be scripted per lockdown request or per service.
//
// As usbmuxd 1.1.1 and a device do:
// - A pair record saved with the DeviceID of an attached device (as
//   lockdownd_pair saves it) is followed by a "Paired" message to every
//   listening client; so is the pairing usbmuxd makes after the user taps
//   "Trust" (trust()).
// - The device accepts the host ids it was paired with (setPairRecord(),
//   a successful "Pair", trust()); "StartSession" and "ValidatePair" with
//   any other host id answer "InvalidHostID". forgetPairings() makes the
//   device reject the host's record, as after the user resets its trust.
// - One phone may be attached over USB and over the network at once: two
//   entries with one identifier and their own DeviceIDs.

#include <plist/plist.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testpeer {

// What goes wrong when a scripted request arrives.
enum class Fault {
  None,
  Close,      // the connection is closed without an answer
  Garbage,    // a framed answer that is no property list
  Oversized,  // a length prefix far beyond any limit, then nothing
  Truncated,  // a length prefix, part of the answer, then the connection closes
  Silent,     // no answer; the connection stays open
};

// A delay of Device::lateAnswers: no answer at all.
constexpr std::chrono::milliseconds kNever{-1};

// One device as the peer presents it. Values are owned by the script.
struct Device {
  std::string udid = "00008030-001a2b3c4d5e6f70";
  bool network = false;
  uint32_t muxId = 1;
  plist_t defaultDomain = nullptr;                 // dictionary, may be null
  std::map<std::string, plist_t> domains;          // named domains (dictionaries)
  std::string pairError = "PasswordProtected";     // empty: pairing succeeds
  std::string sessionError;                        // empty: sessions start for a known host
  bool sessionSsl = true;                          // sessions run in SSL, as on every device
  bool sslHandshake = true;                        // false: asks for SSL, then never answers the handshake
  std::map<std::string, Fault> lockdownFaults;     // by request name
  // A body sent framed in place of the answer, by "Request:Domain:Key" as
  // lockdownRequests() names requests, or by request name alone.
  std::map<std::string, std::string> lockdownReplies;
  std::set<std::string> services = {"com.apple.mobile.notification_proxy",
                                    "com.apple.mobile.installation_proxy", "com.apple.afc"};
  std::vector<plist_t> browseReplies;              // installation-proxy answers to "Browse"
  Fault serviceFault = Fault::None;                // applied to the first message of any service
  // Services whose StartService reply asks for SSL (EnableServiceSSL): the
  // connection's first bytes are the host's handshake, as for a session.
  std::set<std::string> sslServices;
  // How such a service answers the handshake: Fault::Garbage (bytes that
  // are no SSL record, then it waits for the close) or Fault::Silent (never);
  // Fault::None: it completes the handshake.
  Fault serviceHandshake = Fault::None;
  // Time the device takes before each answer (lockdown and services).
  std::chrono::milliseconds latency{0};
  // Answers that come late, once each: lockdown requests by the name
  // lockdownRequests() gives them ("GetValue:com.apple.mobile.battery:"),
  // file-service requests by the path they name. The first such request is
  // answered after this delay (on its own connection; the device serves
  // other connections meanwhile); kNever: it is read and never answered, and
  // the device reads on without answering until the host closes that
  // connection. Later requests of the same name are answered at once.
  std::map<std::string, std::chrono::milliseconds> lateAnswers;
  // Added to the packet number of every file-service answer: 0 answers each
  // request under its own number.
  uint64_t filePacketShift = 0;
  // The first lockdown connections asked for are refused: usbmuxd answers
  // "Connect" with 3 (connection refused), as usbmuxd 1.1.1 does when the
  // device resets the connection because its lockdownd is not listening yet.
  int refusedLockdownConnections = 0;
  // Of the lockdown connections accepted, the first ones are closed by the
  // device as their first request arrives, unanswered (the device is still
  // attached).
  int closedLockdownConnections = 0;
};

// An iPhone 5s ("iPhone6,1") running `version` under the default identifier:
// a default domain with its name, version, type, serial number and
// identifier, and a battery domain. Everything else as Device says.
Device phone(const char* version = "7.0.4");

class Peer {
 public:
  explicit Peer(std::string directory);
  ~Peer();

  std::string socketPath() const { return m_directory + "/usbmuxd.sock"; }

  // Listens on the socket (again, after stop()). False when it cannot.
  bool start();
  // Closes the socket and every connection, as a usbmuxd that exits.
  void stop();

  // Adds a device and announces it to listening clients; the peer takes
  // ownership of the script's values.
  void attach(Device device);
  // Announces that the device went away and closes its connections (the
  // USB entry, or the network entry with `network`).
  void detach(const std::string& udid, bool network = false);
  // From now on the device reads every request and answers none; its
  // connections stay open. The USB entry, or the network one.
  void hang(const std::string& udid, bool network = false);

  // Stores (and the device accepts) or removes a pair record for a device.
  void setPairRecord(const std::string& udid, const std::string& hostId);
  bool hasPairRecord(const std::string& udid) const;
  // The host id of the stored record, empty when none.
  std::string pairRecordHostId(const std::string& udid) const;
  // The device no longer accepts any host id it was paired with.
  void forgetPairings(const std::string& udid);
  // The user tapped "Trust": as usbmuxd's own pairing, a record with a new
  // host id is stored and accepted, "Pair" succeeds from now on, and every
  // listening client hears "Paired" for each attached entry of the device.
  void trust(const std::string& udid);

  // Makes usbmuxd's answers to one kind of request ("ListDevices",
  // "ReadPairRecord", "Connect", ...) faulty; Fault::None restores them.
  void setMuxFault(const std::string& messageType, Fault fault);
  // The next `count` "ReadPairRecord" connections get no answer: the peer
  // closes each as its request arrives. libusbmuxd then has no record, as
  // when usbmuxd 1.1.1 refuses its connection in a burst (the peer learns
  // what a connection asks for only once it has accepted it).
  void refusePairRecordReads(int count);

  // Sends a notification on every open notification-proxy connection.
  void relay(const std::string& name);

  // Lockdown requests seen, as "Request" or "Request:Domain:Key".
  std::vector<std::string> lockdownRequests() const;
  // The same, one list per lockdown connection the device accepted, in the
  // order the connections were made.
  std::vector<std::vector<std::string>> lockdownConnections(const std::string& udid) const;
  // "Connect" requests for lockdownd's port, whatever usbmuxd answered.
  int lockdownConnectRequests() const;
  // usbmuxd requests of one kind ("ReadPairRecord", ...) read so far.
  int muxRequests(const std::string& messageType) const;
  // "Connect" requests accepted for the ports of a started service.
  int serviceConnections(const std::string& service) const;
  std::vector<std::string> observedNotifications() const;
  std::vector<std::string> postedNotifications() const;
  std::vector<std::string> browseRequests() const;  // the "Command" of each
  size_t listenerCount() const;

  // The file service's content.
  void putFile(const std::string& path, const std::string& contents);
  void putDirectory(const std::string& path);
  bool fileExists(const std::string& path) const;
  // Makes the next lock attempts fail as if another client held the lock.
  void holdLock(bool held);
  int lockAttempts() const;

 private:
  struct Client;
  void acceptLoop(int listenFd);
  void serveClient(std::shared_ptr<Client> client);
  // `closeAtOnce`: the device closes the connection at its first request.
  void serveLockdown(int fd, uint32_t muxId, bool closeAtOnce);
  void serveService(int fd, uint32_t muxId, const std::string& service);
  // With m_mutex held: stores a record and tells listeners the device paired.
  void savePairRecordLocked(const std::string& udid, const std::string& data, uint32_t muxId);
  void announcePairedLocked(uint32_t muxId);
  // Waits the device's latency; false when the device hangs or has gone.
  bool answerDelay(uint32_t muxId);
  // Takes the late answer scripted for `request` (Device::lateAnswers),
  // zero when none is left.
  std::chrono::milliseconds takeLateAnswer(uint32_t muxId, const std::string& request);
  void serveFiles(int fd, uint32_t muxId);
  void announce(int fd, const Device& device);
  plist_t deviceProperties(const Device& device) const;
  Device* findDevice(const std::string& udid, bool network = false);
  Device* findDeviceById(uint32_t id);

  const std::string m_directory;
  mutable std::mutex m_mutex;
  int m_listenFd = -1;
  std::thread m_acceptThread;
  std::vector<std::shared_ptr<Client>> m_clients;
  std::vector<int> m_listeners;  // sockets that asked to "Listen"
  std::vector<std::unique_ptr<Device>> m_devices;
  std::map<uint16_t, std::pair<uint32_t, std::string>> m_ports;  // started services: DeviceID, name
  uint16_t m_nextPort = 50000;
  std::vector<int> m_notifySockets;
  std::map<uint32_t, std::vector<int>> m_deviceSockets;  // connections to a device entry, by DeviceID
  std::map<std::string, std::set<std::string>> m_acceptedHosts;  // by identifier
  std::set<uint32_t> m_hung;                                     // DeviceIDs that answer nothing
  std::vector<std::string> m_lockdownRequests, m_observed, m_posted, m_browse;
  std::vector<std::pair<std::string, std::vector<std::string>>> m_lockdownLog;  // by connection: identifier, requests
  int m_lockdownConnectRequests = 0;
  std::map<std::string, int> m_muxRequests;  // by message type
  std::map<std::string, int> m_serviceConnections;  // by service name
  std::map<std::string, Fault> m_muxFaults;
  int m_refusedPairRecordReads = 0;
  std::map<std::string, std::string> m_files;
  std::set<std::string> m_directories{"/"};
  bool m_lockHeld = false;
  int m_lockAttempts = 0;
  uint64_t m_lockOwner = 0;
};

// A binary lockdown reply {"Request": request, "Value": v} (request under
// 15 characters) whose value is a chain of `links` arrays: each holds
// `width` references to the next, the last is empty. Width 1 nests `links`
// deep; a larger width shares. For Device::lockdownReplies.
std::string hostileReply(const std::string& request, size_t links, int width);

// The device public key the fake lockdown hands out (PEM, PKCS#1).
extern const char kDevicePublicKey[];

}  // namespace testpeer
