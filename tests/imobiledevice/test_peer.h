// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A stand-in for usbmuxd and one device, for tests of the libimobiledevice
// backend: a usbmuxd-protocol server on a private Unix socket (libusbmuxd
// finds it through USBMUXD_SOCKET_ADDRESS) that announces devices, keeps pair
// records in its own directory, and forwards connections to a fake lockdown
// service and to fake notification-proxy, installation-proxy and file
// services. Faults can be scripted per lockdown request or per service.

#include <plist/plist.h>

#include <atomic>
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

// One device as the peer presents it. Values are owned by the script.
struct Device {
  std::string udid = "00008030-001a2b3c4d5e6f70";
  bool network = false;
  uint32_t muxId = 1;
  plist_t defaultDomain = nullptr;                 // dictionary, may be null
  std::map<std::string, plist_t> domains;          // named domains (dictionaries)
  std::string pairError = "PasswordProtected";     // empty: pairing succeeds
  std::string sessionError;                        // empty: sessions start for a known host
  std::map<std::string, Fault> lockdownFaults;     // by request name
  std::set<std::string> services = {"com.apple.mobile.notification_proxy",
                                    "com.apple.mobile.installation_proxy", "com.apple.afc"};
  std::vector<plist_t> browseReplies;              // installation-proxy answers to "Browse"
  Fault serviceFault = Fault::None;                // applied to the first message of any service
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
  // Announces that the device went away and closes its connections.
  void detach(const std::string& udid);

  // Stores or removes a pair record for a device.
  void setPairRecord(const std::string& udid, const std::string& hostId);
  bool hasPairRecord(const std::string& udid) const;

  // Makes usbmuxd's answers to one kind of request ("ListDevices",
  // "ReadPairRecord", "Connect", ...) faulty; Fault::None restores them.
  void setMuxFault(const std::string& messageType, Fault fault);

  // Sends a notification on every open notification-proxy connection.
  void relay(const std::string& name);

  // Lockdown requests seen, as "Request" or "Request:Domain:Key".
  std::vector<std::string> lockdownRequests() const;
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
  void serveLockdown(int fd, const std::string& udid);
  void serveService(int fd, const std::string& udid, const std::string& service);
  void serveFiles(int fd);
  void announce(int fd, const Device& device);
  plist_t deviceProperties(const Device& device) const;
  Device* findDevice(const std::string& udid);
  Device* findDeviceById(uint32_t id);

  const std::string m_directory;
  mutable std::mutex m_mutex;
  int m_listenFd = -1;
  std::thread m_acceptThread;
  std::vector<std::shared_ptr<Client>> m_clients;
  std::vector<int> m_listeners;  // sockets that asked to "Listen"
  std::vector<std::unique_ptr<Device>> m_devices;
  std::map<uint16_t, std::pair<std::string, std::string>> m_ports;  // started services: udid, name
  uint16_t m_nextPort = 50000;
  std::vector<int> m_notifySockets;
  std::map<std::string, std::vector<int>> m_deviceSockets;  // connections to a device
  std::vector<std::string> m_lockdownRequests, m_observed, m_posted, m_browse;
  std::map<std::string, Fault> m_muxFaults;
  std::map<std::string, std::string> m_files;
  std::set<std::string> m_directories{"/"};
  bool m_lockHeld = false;
  int m_lockAttempts = 0;
  uint64_t m_lockOwner = 0;
};

// The device public key the fake lockdown hands out (PEM, PKCS#1).
extern const char kDevicePublicKey[];

}  // namespace testpeer
