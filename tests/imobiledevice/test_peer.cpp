// SPDX-License-Identifier: LGPL-2.1-or-later
// The usbmuxd and device stand-in used by the libimobiledevice backend tests.
#include "test_peer.h"

#include "peer_tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testpeer {

// The dictionaries built here pass to the Peer that the device is attached to, which frees them on
// detach or destruction. UniqueDeviceID is filled from the device's udid at this moment, so a
// caller that changes udid afterwards must also set this value again.
Device phone(const char* version) {
  Device device;
  device.defaultDomain = plist_new_dict();
  plist_dict_set_item(device.defaultDomain, "DeviceName", plist_new_string("Peer Phone"));
  plist_dict_set_item(device.defaultDomain, "ProductVersion", plist_new_string(version));
  plist_dict_set_item(device.defaultDomain, "ProductType", plist_new_string("iPhone6,1"));
  plist_dict_set_item(device.defaultDomain, "SerialNumber", plist_new_string("F2LPEER12345"));
  plist_dict_set_item(device.defaultDomain, "UniqueDeviceID", plist_new_string(device.udid.c_str()));
  plist_t battery = plist_new_dict();
  plist_dict_set_item(battery, "BatteryCurrentCapacity", plist_new_uint(80));
  device.domains["com.apple.mobile.battery"] = battery;
  return device;
}

// GetValue returns this text as data for the key DevicePublicKey when no domain is named, ahead of
// whatever the default domain holds. Its length is taken with strlen, so the closing NUL is not
// sent.
const char kDevicePublicKey[] =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIIBCgKCAQEApiemH6o+8nBpq88BgM20aR6nPQq5GxYAmb37zCWayYzEzDGcRXVi\n"
    "sa02AEJX/KO10avFCGKi3Bw8BidLjnp/hjYIuQGazlz7iWO97nXoiH/nk/sPCaFh\n"
    "NldDpqBKhfx3gu327noejwHuN+49qaEjLGjBwssksPFNaOFMRX2hmOMcSnWaZ37O\n"
    "pmkv0jpwaUHA/znSAfE0UZR2Bu49rre+K1DwpdWllxhtImfoDRHER9JeDp6CMGZJ\n"
    "s0zg4BgnzSSwWVd11x9SVaVCDD9r0cvVWNvg3aOYNsFm+cBURsYQ31jq6FlubgQK\n"
    "l62kOl9oFCkKuwXsJpKggJh3d4DvOk4j+wIDAQAB\n"
    "-----END RSA PUBLIC KEY-----\n";

namespace {

// Held in host byte order; the port of a Connect request is converted before it is compared with
// this.
constexpr uint16_t kLockdownPort = 62078;
constexpr uint32_t kPlistMessage = 8;

// Forgets a connection's SSL as the thread serving it returns.
struct ForgetSsl {
  int fd;
  // Running as a destructor covers each return path of the serving methods. Without it the SSL
  // table would keep an entry for a finished connection, and a later connection given the same
  // descriptor number would be read through the old session.
  ~ForgetSsl() { tls::forget(fd); }
};

// All or nothing: true only when the whole length has arrived. tls::read returns false when the
// descriptor has no SSL session, and only then is the plain socket read, so callers need not know
// which state the connection is in.
bool readExact(int fd, void* buffer, size_t length) {
  bool ok = false;
  if (tls::read(fd, buffer, length, &ok)) return ok;  // a lockdown session's SSL
  char* at = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t got = ::recv(fd, at, length, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the other end closed, which counts as a failure even if part of the data has
    // come.
    if (got <= 0) return false;
    at += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Counterpart of readExact, with the same choice between SSL and the plain socket. A short send is
// continued from where it stopped.
bool writeAll(int fd, const void* buffer, size_t length) {
  bool ok = false;
  if (tls::write(fd, buffer, length, &ok)) return ok;
  const char* at = static_cast<const char*>(buffer);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // for the process.
    const ssize_t sent = ::send(fd, at, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

// A null dictionary, a missing key and a node of another type all give the empty string, so
// callers can pass unchecked requests. The node stays owned by the dictionary; the text libplist
// hands out is a copy and is freed here.
std::string stringOf(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string value = text ? text : "";
  std::free(text);
  return value;
}

// Zero stands for a missing or wrongly typed value as well as for a real zero. SavePairRecord
// relies on this: a request without a DeviceID becomes id 0, which announces nothing.
uint64_t uintOf(plist_t dict, const char* key) {
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  uint64_t value = 0;
  if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
  return value;
}

std::string xmlOf(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string text(xml ? xml : "", length);
  std::free(xml);
  return text;
}

// usbmuxd framing: a 16-byte little-endian header, then an XML plist.
bool sendMux(int fd, uint32_t tag, plist_t message) {
  const std::string xml = xmlOf(message);
  // The length counts the header itself: 300 bytes of XML are announced as 316. The tag repeats
  // that of the request so the client can match the answer; events sent unasked use tag 0.
  uint32_t header[4] = {static_cast<uint32_t>(16 + xml.size()), 1, kPlistMessage, tag};
  return writeAll(fd, header, sizeof(header)) && writeAll(fd, xml.data(), xml.size());
}

// The number is the outcome a client sees: 0 is success, and serveClient uses 1 for an unknown
// request, 2 for a missing record or device and 3 for a refused port.
bool sendResult(int fd, uint32_t tag, uint64_t number) {
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "MessageType", plist_new_string("Result"));
  plist_dict_set_item(message, "Number", plist_new_uint(number));
  const bool sent = sendMux(fd, tag, message);
  plist_free(message);
  return sent;
}

// Service framing: a 32-bit big-endian length, then a property list.
bool sendFramed(int fd, const std::string& content) {
  // The prefix counts the content only, unlike the usbmuxd header, whose length includes itself.
  const uint32_t prefix = htonl(static_cast<uint32_t>(content.size()));
  return writeAll(fd, &prefix, sizeof(prefix)) && writeAll(fd, content.data(), content.size());
}

// The message stays with the caller in both forms. Lockdown answers and relayed notifications go
// out as XML, installation proxy replies as binary.
bool sendPlist(int fd, plist_t message, bool binary = false) {
  if (!binary) return sendFramed(fd, xmlOf(message));
  char* data = nullptr;
  uint32_t length = 0;
  plist_to_bin(message, &data, &length);
  const bool sent = sendFramed(fd, std::string(data ? data : "", length));
  std::free(data);
  return sent;
}

// Null means that the connection ended, the length was out of range or the content did not parse;
// callers end the conversation on it. A returned list belongs to the caller.
plist_t receivePlist(int fd) {
  uint32_t prefix = 0;
  if (!readExact(fd, &prefix, sizeof(prefix))) return nullptr;
  const uint32_t length = ntohl(prefix);
  // The limit is checked before the buffer is allocated, so a stray prefix cannot ask for more
  // than 16 MiB (16777216 bytes).
  if (length == 0 || length > (16u << 20)) return nullptr;
  std::string content(length, '\0');
  if (!readExact(fd, &content[0], length)) return nullptr;
  plist_t message = nullptr;
  // Clients may send either encoding; the eight-byte magic at the start tells them apart, and
  // shorter content can only be tried as XML.
  if (length >= 8 && content.compare(0, 8, "bplist00") == 0)
    plist_from_bin(content.data(), length, &message);
  else
    plist_from_xml(content.data(), length, &message);
  return message;
}

// Answers a request with `fault`; true when the connection should end.
bool applyFault(int fd, Fault fault) {
  switch (fault) {
    case Fault::None:
      return false;
    case Fault::Close:
      return true;
    case Fault::Garbage:
      // The frame is well formed and only its content is bad, so the stream stays in step and the
      // connection can go on.
      sendFramed(fd, "this is not a property list at all");
      return false;
    case Fault::Oversized: {
      // Announces 2147483632 bytes and sends none of them, then has the caller end the connection.
      const uint32_t prefix = htonl(0x7FFFFFF0u);
      writeAll(fd, &prefix, sizeof(prefix));
      return true;
    }
    case Fault::Truncated: {
      // Announces 1000 bytes but sends 27, so the reader is still waiting for 973 when the
      // connection ends.
      const uint32_t prefix = htonl(1000);
      writeAll(fd, &prefix, sizeof(prefix));
      writeAll(fd, "<?xml version=\"1.0\"?><plist", 27);
      return true;
    }
    case Fault::Silent: {
      char byte;
      // Reads the socket directly, past any SSL, and discards what comes. The loop ends when the
      // host closes or when stop() or detach() shuts the socket down, so a silent connection does
      // not block the join in stop().
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      return true;
    }
  }
  // Reached only by a value outside the cases above; it ends the connection.
  return true;
}

// Least significant byte first, as the file service's packets need: 48 becomes 0x30 followed by
// seven zero bytes.
void putU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reverses putU64 and needs eight readable bytes at `in`. The cast to unsigned char keeps a byte
// of 0x80 or more from being sign-extended over the higher bits.
uint64_t getU64(const char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

}  // namespace

// One accepted connection, shared by the client list and the thread serving it. serveClient only
// shuts the socket down; the descriptor is closed by stop() after the join, so its number cannot
// be reused while a thread or a socket list still refers to it.
struct Peer::Client {
  int fd = -1;
  std::thread thread;
};

Peer::Peer(std::string directory) : m_directory(std::move(directory)) {}

Peer::~Peer() {
  // The serving threads read the devices' property lists, so they must have ended before the lists
  // are freed.
  stop();
  for (auto& device : m_devices) {
    plist_free(device->defaultDomain);
    for (auto& domain : device->domains) plist_free(domain.second);
    for (plist_t reply : device->browseReplies) plist_free(reply);
  }
}

// Returns false with no thread started when the socket cannot be created, bound or listened on. A
// socket file left by an earlier run is removed first, since bind fails on an existing path.
bool Peer::start() {
  const std::string path = socketPath();
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the field, not equal to it, because strcpy also writes the
  // closing NUL.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return false;
  }
  std::strcpy(address.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 5) != 0) {
    ::close(fd);
    return false;
  }
  // The descriptor is stored and the thread started under one lock, so acceptLoop, which compares
  // m_listenFd under the same lock, finds the value it was started with.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listenFd = fd;
  m_acceptThread = std::thread([this, fd] { acceptLoop(fd); });
  return true;
}

// Works in three steps: shut the sockets down under the lock, join the threads without it, then
// close the descriptors. Joining under the lock would deadlock, as each serving thread takes
// m_mutex before it returns. Devices, files and accepted hosts are kept, so start() can follow.
void Peer::stop() {
  std::thread accept;
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Wakes the accept call that acceptLoop is blocked in; the descriptor itself stays open until
    // that thread has been joined.
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);
    accept.swap(m_acceptThread);
    clients.swap(m_clients);
    // Makes a blocked recv in the serving thread return, which ends its loop.
    for (auto& client : clients) ::shutdown(client->fd, SHUT_RDWR);
    m_listeners.clear();
    m_notifySockets.clear();
    m_deviceSockets.clear();
    // Service ports handed out before the stop are no longer valid after a restart; the host has
    // to ask StartService again.
    m_ports.clear();
  }
  if (accept.joinable()) accept.join();
  for (auto& client : clients) {
    if (client->thread.joinable()) client->thread.join();
    ::close(client->fd);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Setting the descriptor to -1 lets stop() run twice, as it does when a test stops the peer
  // before the destructor.
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
  ::unlink(socketPath().c_str());
}

// Gets the listening descriptor as an argument so that it can wait in accept without holding the
// lock that guards m_listenFd.
void Peer::acceptLoop(int listenFd) {
  for (;;) {
    const int fd = ::accept(listenFd, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto client = std::make_shared<Client>();
    client->fd = fd;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The listener may have been replaced or closed between accept and the lock; such a connection
    // is dropped instead of being registered.
    if (m_listenFd != listenFd) {
      ::close(fd);
      return;
    }
    // Adding the client and assigning its thread happen under one lock, so stop() never takes over
    // a client whose thread is yet to be started.
    m_clients.push_back(client);
    client->thread = std::thread([this, client] { serveClient(client); });
  }
}

// The caller must hold m_mutex and may use the pointer only while holding it, since detach()
// destroys the device. A phone reachable by USB and by network is two entries with one udid, hence
// the second criterion.
Device* Peer::findDevice(const std::string& udid, bool network) {
  for (auto& device : m_devices)
    if (device->udid == udid && device->network == network) return device.get();
  return nullptr;
}

// The same locking rule applies as for findDevice. Serving threads keep the id rather than a
// pointer and look the device up again each time, which is how they notice that it has gone.
Device* Peer::findDeviceById(uint32_t id) {
  for (auto& device : m_devices)
    if (device->muxId == id) return device.get();
  return nullptr;
}

// Returns a new dictionary. Both callers put it into a message, which then owns and frees it.
plist_t Peer::deviceProperties(const Device& device) const {
  plist_t properties = plist_new_dict();
  plist_dict_set_item(properties, "ConnectionType", plist_new_string(device.network ? "Network" : "USB"));
  plist_dict_set_item(properties, "DeviceID", plist_new_uint(device.muxId));
  plist_dict_set_item(properties, "LocationID", plist_new_uint(0x14100000));
  plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
  plist_dict_set_item(properties, "SerialNumber", plist_new_string(device.udid.c_str()));
  if (device.network) {
    // Eight bytes are given and the initializer zeroes the other eight; the size is passed
    // explicitly because the data contains zero bytes.
    const char address[16] = {0x10, 0x02, 0, 0, 127, 0, 0, 1};
    plist_dict_set_item(properties, "NetworkAddress", plist_new_data(address, sizeof(address)));
    plist_dict_set_item(properties, "EscapedFullServiceName", plist_new_string("peer._apple-mobdev2._tcp.local"));
  }
  return properties;
}

// Called with m_mutex held by attach() and by the Listen request. Tag 0 marks the message as an
// event, not an answer.
void Peer::announce(int fd, const Device& device) {
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "MessageType", plist_new_string("Attached"));
  plist_dict_set_item(message, "DeviceID", plist_new_uint(device.muxId));
  plist_dict_set_item(message, "Properties", deviceProperties(device));
  sendMux(fd, 0, message);
  plist_free(message);
}

// Takes over the device's property lists, so the caller must not free them. Storing and announcing
// under one lock means a client that starts listening at the same time hears of the device once:
// from here if it registered first, otherwise from its Listen request.
void Peer::attach(Device device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices.push_back(std::make_unique<Device>(std::move(device)));
  for (int fd : m_listeners) announce(fd, *m_devices.back());
}

// Removes one entry only; the same udid on the other connection type stays attached. An entry that
// does not exist is ignored.
void Peer::detach(const std::string& udid, bool network) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const std::unique_ptr<Device>& d) {
    return d->udid == udid && d->network == network;
  });
  if (it == m_devices.end()) return;
  // The id is copied first because it is still needed while the device's other state is taken
  // apart.
  const uint32_t muxId = (*it)->muxId;
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "MessageType", plist_new_string("Detached"));
  plist_dict_set_item(message, "DeviceID", plist_new_uint(muxId));
  // Listeners are told before the device's own connections are cut.
  for (int fd : m_listeners) sendMux(fd, 0, message);
  plist_free(message);
  // Its connections die with it.
  for (int fd : m_deviceSockets[muxId]) ::shutdown(fd, SHUT_RDWR);
  m_deviceSockets.erase(muxId);
  // Without this, a device attached later under the same id would be hung from the start.
  m_hung.erase(muxId);
  // The lock is still held here, and serving threads touch these lists only under it or work on
  // copies, so nobody is reading them as they are freed.
  plist_free((*it)->defaultDomain);
  for (auto& domain : (*it)->domains) plist_free(domain.second);
  for (plist_t reply : (*it)->browseReplies) plist_free(reply);
  m_devices.erase(it);
}

// The device stays listed and still accepts connections, but answerDelay() now fails for it, so
// its requests are read and left unanswered until it is detached.
void Peer::hang(const std::string& udid, bool network) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Device* device = findDevice(udid, network)) m_hung.insert(device->muxId);
}

// False means that no answer should be sent, because the device is hung or no longer attached.
// Otherwise it waits for the device's latency first.
bool Peer::answerDelay(uint32_t muxId) {
  std::chrono::milliseconds latency{0};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device* device = findDeviceById(muxId);
    if (!device || m_hung.count(muxId)) return false;
    latency = device->latency;
  }
  // Sleeps after the lock is released; otherwise one slow device would hold up all other
  // connections and the test's own calls.
  if (latency.count() > 0) std::this_thread::sleep_for(latency);
  return true;
}

// Each entry works once: it is erased as it is returned, so repeating the request is answered
// normally. Lockdown looks up the logged form of a request, such as "GetValue::ProductVersion",
// and the file service the path. The callers treat kNever as an order to stay silent.
std::chrono::milliseconds Peer::takeLateAnswer(uint32_t muxId, const std::string& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = findDeviceById(muxId);
  if (!device) return std::chrono::milliseconds(0);
  const auto it = device->lateAnswers.find(request);
  if (it == device->lateAnswers.end()) return std::chrono::milliseconds(0);
  const auto delay = it->second;
  device->lateAnswers.erase(it);
  return delay;
}

// Must be called without m_mutex held, since it locks it itself. An empty host id deletes the
// record file but leaves the hosts the device accepts alone. Unlike trust(), it announces nothing
// to listeners.
void Peer::setPairRecord(const std::string& udid, const std::string& hostId) {
  const std::string path = m_directory + "/" + udid + ".plist";
  if (hostId.empty()) {
    ::unlink(path.c_str());
    return;
  }
  plist_t record = plist_new_dict();
  plist_dict_set_item(record, "HostID", plist_new_string(hostId.c_str()));
  plist_dict_set_item(record, "SystemBUID", plist_new_string("PEER-SYSTEM-BUID"));
  tls::addCredentials(record);
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(path, std::ios::binary) << xmlOf(record);
  plist_free(record);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Record and device now agree, so a session with this host id is accepted. forgetPairings() can
  // break that agreement.
  m_acceptedHosts[udid].insert(hostId);
}

// Reads the file instead of keeping state, so it also sees what a client stored through
// SavePairRecord. That content is kept as sent, which is why both encodings are tried. A missing
// or unreadable record gives an empty string.
std::string Peer::pairRecordHostId(const std::string& udid) const {
  std::ifstream file(m_directory + "/" + udid + ".plist", std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  const std::string data = contents.str();
  plist_t record = nullptr;
  if (data.size() >= 8 && data.compare(0, 8, "bplist00") == 0)
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &record);
  else if (!data.empty())
    plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &record);
  const std::string hostId = stringOf(record, "HostID");
  plist_free(record);
  return hostId;
}

// The device side forgets while the record file stays, so a host presenting its old id gets
// InvalidHostID until it pairs again.
void Peer::forgetPairings(const std::string& udid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_acceptedHosts.erase(udid);
}

// Acts as if the user had accepted the pairing and usbmuxd had stored it: a new host id is
// accepted, the pairing error is cleared, the record is written and "Paired" is announced.
void Peer::trust(const std::string& udid) {
  // Shared by all peers in the process, so no two calls produce the same host id.
  static std::atomic<int> counter{0};
  const std::string hostId = "USBMUXD-HOST-" + std::to_string(++counter);
  plist_t record = plist_new_dict();
  plist_dict_set_item(record, "HostID", plist_new_string(hostId.c_str()));
  plist_dict_set_item(record, "SystemBUID", plist_new_string("PEER-SYSTEM-BUID"));
  tls::addCredentials(record);
  const std::string data = xmlOf(record);
  plist_free(record);
  // Held over all the remaining steps, so no request can see the record written while the device
  // still refuses its host.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_acceptedHosts[udid].insert(hostId);
  for (auto& device : m_devices)
    if (device->udid == udid) device->pairError.clear();
  // Device id 0 keeps the save from announcing; the loop below does that once for each entry with
  // this udid, USB and network alike.
  savePairRecordLocked(udid, data, 0);
  for (auto& device : m_devices)
    if (device->udid == udid) announcePairedLocked(device->muxId);
}

// The caller must hold m_mutex. The bytes are stored as they come, without a check that they form
// a property list.
void Peer::savePairRecordLocked(const std::string& udid, const std::string& data, uint32_t muxId) {
  std::ofstream(m_directory + "/" + udid + ".plist", std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
  // usbmuxd announces the pairing only for a DeviceID of an attached entry
  // with that identifier.
  Device* device = muxId ? findDeviceById(muxId) : nullptr;
  // An id that is zero, unknown or belongs to another udid leaves the record stored but
  // unannounced.
  if (device && device->udid == udid) announcePairedLocked(muxId);
}

// The caller must hold m_mutex, which guards the listener list.
void Peer::announcePairedLocked(uint32_t muxId) {
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "MessageType", plist_new_string("Paired"));
  plist_dict_set_item(message, "DeviceID", plist_new_uint(muxId));
  for (int fd : m_listeners) sendMux(fd, 0, message);
  plist_free(message);
}

// Tells only that the file can be opened; an empty record counts here, although ReadPairRecord
// answers it as missing.
bool Peer::hasPairRecord(const std::string& udid) const {
  std::ifstream file(m_directory + "/" + udid + ".plist");
  return file.good();
}

// Goes to each open notification proxy connection, whether or not it asked to observe this name.
void Peer::relay(const std::string& name) {
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "Command", plist_new_string("RelayNotification"));
  plist_dict_set_item(message, "Name", plist_new_string(name.c_str()));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (int fd : m_notifySockets) sendPlist(fd, message);
  plist_free(message);
}

// This and the getters below return copies made under the lock, as serving threads go on appending
// while a test looks at the result.
std::vector<std::string> Peer::lockdownRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lockdownRequests;
}
// Gives one inner list per lockdown connection, in the order they were opened. A connection that
// has sent no request yet appears as an empty list.
std::vector<std::vector<std::string>> Peer::lockdownConnections(const std::string& udid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::vector<std::string>> connections;
  for (const auto& connection : m_lockdownLog)
    if (connection.first == udid) connections.push_back(connection.second);
  return connections;
}
// Also counts attempts that were refused or named an unknown device, since the counter is raised
// before those checks.
int Peer::lockdownConnectRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lockdownConnectRequests;
}

// Counts requests as they arrive, including those answered with a fault. The lookup uses find
// because operator[] would insert and cannot be used in a const method.
int Peer::muxRequests(const std::string& messageType) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_muxRequests.find(messageType);
  return it == m_muxRequests.end() ? 0 : it->second;
}
// Counts accepted connections to a service's port, not StartService requests.
int Peer::serviceConnections(const std::string& service) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_serviceConnections.find(service);
  return found == m_serviceConnections.end() ? 0 : found->second;
}
std::vector<std::string> Peer::observedNotifications() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_observed;
}
std::vector<std::string> Peer::postedNotifications() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_posted;
}
// Holds the command of each installation proxy request, whatever it is, not just browsing.
std::vector<std::string> Peer::browseRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_browse;
}
// A listener is counted once its Listen request has been answered and until its connection ends.
size_t Peer::listenerCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_listeners.size();
}

// Replaces an existing file and neither needs nor creates the parent directory. Paths are plain
// map keys, so they must match what the client sends exactly.
void Peer::putFile(const std::string& path, const std::string& contents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[path] = contents;
}
void Peer::putDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_directories.insert(path);
}
bool Peer::fileExists(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_files.count(path) || m_directories.count(path);
}
// The fault applies to each request of that type until it is replaced; Fault::None switches it
// off. The request is still counted by muxRequests().
void Peer::setMuxFault(const std::string& messageType, Fault fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_muxFaults[messageType] = fault;
}

// The next `count` reads end their connection without an answer; after that, reads work again.
void Peer::refusePairRecordReads(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusedPairRecordReads = count;
}

// While held, lock requests of the file service are refused, as if another program owned the lock.
void Peer::holdLock(bool held) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lockHeld = held;
}
// Includes refused attempts; releasing a lock is not counted.
int Peer::lockAttempts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lockAttempts;
}

// Handles one usbmuxd connection request by request. A Connect request ends that phase: the same
// socket then carries lockdown or a service until it closes.
void Peer::serveClient(std::shared_ptr<Client> client) {
  const int fd = client->fd;
  for (;;) {
    uint32_t header[4];
    if (!readExact(fd, header, sizeof(header))) break;
    // The lower bound keeps the subtraction below from wrapping round, as a length of 10 minus 16
    // would; the upper bound limits the allocation to about 1 MiB.
    if (header[0] < 16 || header[0] > (1u << 20)) break;
    std::string payload(header[0] - 16, '\0');
    if (!payload.empty() && !readExact(fd, &payload[0], payload.size())) break;
    const uint32_t tag = header[3];
    plist_t request = nullptr;
    // A payload that does not parse leaves the request null, its type empty, and it is answered as
    // an unknown request.
    plist_from_xml(payload.data(), static_cast<uint32_t>(payload.size()), &request);
    const std::string type = stringOf(request, "MessageType");
    Fault fault = Fault::None;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_muxRequests[type];
      if (m_muxFaults.count(type)) fault = m_muxFaults[type];
      if (type == "ReadPairRecord" && m_refusedPairRecordReads > 0) {
        // Takes precedence over a fault set for this message type, and is used up one read at a
        // time.
        --m_refusedPairRecordReads;
        fault = Fault::Close;
      }
    }
    if (fault == Fault::Close) {
      plist_free(request);
      break;
    }
    if (fault == Fault::Garbage) {
      const char junk[] = "<plist><dict><key>unterminated";
      // The announced length matches what is sent, including the closing NUL of the array, so only
      // the content is bad and the connection can go on.
      uint32_t junkHeader[4] = {static_cast<uint32_t>(16 + sizeof(junk)), 1, kPlistMessage, tag};
      writeAll(fd, junkHeader, sizeof(junkHeader));
      writeAll(fd, junk, sizeof(junk));
      plist_free(request);
      continue;
    }
    if (fault == Fault::Truncated) {
      // Announces 1000 bytes of payload and sends five before the connection ends.
      uint32_t shortHeader[4] = {16 + 1000, 1, kPlistMessage, tag};
      writeAll(fd, shortHeader, sizeof(shortHeader));
      writeAll(fd, "<?xml", 5);
      plist_free(request);
      break;
    }

    if (type == "ListDevices") {
      plist_t list = plist_new_array();
      {
        // Only building the list needs the lock; the reply is sent after it is released.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& device : m_devices) {
          plist_t entry = plist_new_dict();
          plist_dict_set_item(entry, "DeviceID", plist_new_uint(device->muxId));
          plist_dict_set_item(entry, "MessageType", plist_new_string("Attached"));
          plist_dict_set_item(entry, "Properties", deviceProperties(*device));
          plist_array_append_item(list, entry);
        }
      }
      plist_t reply = plist_new_dict();
      plist_dict_set_item(reply, "DeviceList", list);
      sendMux(fd, tag, reply);
      plist_free(reply);
    } else if (type == "Listen") {
      // The lock covers the answer, the registration and the replay of attached devices. The
      // client therefore reads its Result before any event, and a device attached meanwhile is
      // neither missed nor announced twice.
      std::lock_guard<std::mutex> lock(m_mutex);
      sendResult(fd, tag, 0);
      m_listeners.push_back(fd);
      for (auto& device : m_devices) announce(fd, *device);
    } else if (type == "ReadBUID") {
      plist_t reply = plist_new_dict();
      plist_dict_set_item(reply, "BUID", plist_new_string("PEER-SYSTEM-BUID"));
      sendMux(fd, tag, reply);
      plist_free(reply);
    } else if (type == "ReadPairRecord") {
      std::ifstream file(m_directory + "/" + stringOf(request, "PairRecordID") + ".plist", std::ios::binary);
      std::stringstream contents;
      contents << file.rdbuf();
      // A file that is missing and one that is empty are treated alike.
      if (!file.good() || contents.str().empty()) {
        sendResult(fd, tag, 2);
      } else {
        const std::string data = contents.str();
        plist_t reply = plist_new_dict();
        plist_dict_set_item(reply, "PairRecordData", plist_new_data(data.data(), data.size()));
        sendMux(fd, tag, reply);
        plist_free(reply);
      }
    } else if (type == "SavePairRecord") {
      plist_t data = plist_dict_get_item(request, "PairRecordData");
      char* bytes = nullptr;
      uint64_t length = 0;
      if (data && plist_get_node_type(data) == PLIST_DATA) plist_get_data_val(data, &bytes, &length);
      // A request without data stores an empty record, which later reads answer as missing.
      const std::string record(bytes ? bytes : "", static_cast<size_t>(length));
      std::free(bytes);
      // As usbmuxd 1.1.1: store, announce "Paired" to listeners, then answer.
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        savePairRecordLocked(stringOf(request, "PairRecordID"), record,
                             static_cast<uint32_t>(uintOf(request, "DeviceID")));
      }
      sendResult(fd, tag, 0);
    } else if (type == "DeletePairRecord") {
      // Done without holding m_mutex. Only the file goes; the device still accepts the host id.
      setPairRecord(stringOf(request, "PairRecordID"), "");
      sendResult(fd, tag, 0);
    } else if (type == "Connect") {
      const uint32_t id = static_cast<uint32_t>(uintOf(request, "DeviceID"));
      // The request holds the port in network byte order, stored as a plain integer. On a
      // little-endian machine, port 62078 (0xF27E) arrives as 32498 (0x7EF2) and is swapped back
      // here.
      const uint16_t port = ntohs(static_cast<uint16_t>(uintOf(request, "PortNumber")));
      std::string service;
      uint64_t result = 0;
      bool closeAtOnce = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        Device* device = findDeviceById(id);
        if (port == kLockdownPort) ++m_lockdownConnectRequests;
        if (!device) {
          result = 2;
        } else if (port == kLockdownPort) {
          // Refusals are used up before closings. With one of each, the first attempt gets result
          // 3, the second connects but ends at its first request, and the third works.
          if (device->refusedLockdownConnections > 0) {
            --device->refusedLockdownConnections;
            result = 3;
          } else if (device->closedLockdownConnections > 0) {
            --device->closedLockdownConnections;
            closeAtOnce = true;
          }
        } else if (m_ports.count(port) && m_ports[port].first == id) {
          // A port counts only for the device it was handed out to. It is not removed on use, so a
          // host can connect to it again.
          service = m_ports[port].second;
          ++m_serviceConnections[service];
        } else {
          result = 3;
        }
      }
      // Must go out before serving starts: after this reply the bytes on the socket belong to
      // lockdown or the service, no longer to usbmuxd framing.
      sendResult(fd, tag, result);
      plist_free(request);
      if (result == 0) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          // Lets detach() cut this connection together with its device.
          m_deviceSockets[id].push_back(fd);
        }
        // Only the lockdown port leaves the name empty, so that selects the protocol.
        if (service.empty())
          serveLockdown(fd, id, closeAtOnce);
        else
          serveService(fd, id, service);
      }
      // Reached after a refused connect as well; the client has to open a new connection to try
      // again.
      break;
    } else {
      sendResult(fd, tag, 1);
    }
    plist_free(request);
  }
  // The client sees the connection end, as with a real usbmuxd.
  ::shutdown(fd, SHUT_RDWR);
  // Takes the descriptor out of all lists so that later events are not sent to a finished
  // connection. It is still open at this point; stop() closes it.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), fd), m_listeners.end());
  m_notifySockets.erase(std::remove(m_notifySockets.begin(), m_notifySockets.end(), fd), m_notifySockets.end());
  for (auto& sockets : m_deviceSockets)
    sockets.second.erase(std::remove(sockets.second.begin(), sockets.second.end(), fd), sockets.second.end());
}

// Each request is logged and carried out on the device state under the lock, then answered without
// it. The order for the answer is hang, late answer, fault, canned reply, and last the regular
// reply, so a faulted request has still had its effect.
void Peer::serveLockdown(int fd, uint32_t muxId, bool closeAtOnce) {
  const ForgetSsl forgetSsl{fd};
  // A session belongs to this connection; StartService on another connection needs its own
  // StartSession.
  bool session = false;
  size_t connection = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device* device = findDeviceById(muxId);
    // An index rather than a reference, because other connections append to the log and may move
    // its elements. Entries are not removed, so the index stays right.
    connection = m_lockdownLog.size();
    m_lockdownLog.push_back({device ? device->udid : std::string(), {}});
  }
  for (;;) {
    plist_t request = receivePlist(fd);
    if (!request) return;
    const std::string name = stringOf(request, "Request");
    const std::string domainName = stringOf(request, "Domain");
    const std::string keyName = stringOf(request, "Key");
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "Request", plist_new_string(name.c_str()));
    Fault fault = Fault::None;
    std::string raw;
    bool startSsl = false;  // the reply starts a session in SSL
    bool handshake = true;  // and the device answers the host's handshake
    bool end = false;
    // A plain request is logged as "QueryType", one with a domain or key as
    // "GetValue:com.apple.mobile.battery:BatteryCurrentCapacity" or "GetValue::ProductVersion".
    // Tests select canned replies and late answers by this same form.
    std::string seen = name;
    if (!domainName.empty() || !keyName.empty()) seen += ":" + domainName + ":" + keyName;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lockdownRequests.push_back(seen);
      m_lockdownLog[connection].second.push_back(seen);
      Device* device = findDeviceById(muxId);
      // Checked after the logging, so the test can still see which request met the closed
      // connection.
      if (closeAtOnce) {
        plist_free(request);
        plist_free(reply);
        return;
      }
      if (!device) {
        // The device was detached; none of the answers below are sent and the connection ends.
        end = true;
      } else {
        const std::string udid = device->udid;
        plist_t pairRecord = plist_dict_get_item(request, "PairRecord");
        // The host id is taken from the PairRecord when the request carries one, otherwise from
        // its top level.
        const std::string requestHost = stringOf(pairRecord ? pairRecord : request, "HostID");
        const bool knownHost = m_acceptedHosts[udid].count(requestHost) > 0;
        auto faultIt = device->lockdownFaults.find(name);
        if (faultIt != device->lockdownFaults.end()) fault = faultIt->second;
        // The exact form wins over the bare name, so one key can get a canned reply while other
        // GetValue requests get a general one.
        auto rawIt = device->lockdownReplies.find(seen);
        if (rawIt == device->lockdownReplies.end()) rawIt = device->lockdownReplies.find(name);
        if (rawIt != device->lockdownReplies.end()) raw = rawIt->second;
        if (name == "QueryType") {
          plist_dict_set_item(reply, "Type", plist_new_string("com.apple.mobile.lockdown"));
        } else if (name == "GetValue") {
          plist_t domain = domainName.empty() ? device->defaultDomain : nullptr;
          // The count check avoids operator[] adding an empty domain for a mere query.
          if (!domainName.empty() && device->domains.count(domainName)) domain = device->domains[domainName];
          plist_t value = nullptr;
          if (keyName == "DevicePublicKey" && domainName.empty())
            value = plist_new_data(kDevicePublicKey, std::strlen(kDevicePublicKey));
          else if (domain && keyName.empty())
            value = plist_copy(domain);
          else if (domain && plist_dict_get_item(domain, keyName.c_str()))
            value = plist_copy(plist_dict_get_item(domain, keyName.c_str()));
          if (!domainName.empty()) plist_dict_set_item(reply, "Domain", plist_new_string(domainName.c_str()));
          if (!keyName.empty()) plist_dict_set_item(reply, "Key", plist_new_string(keyName.c_str()));
          // The reply owns the value and frees it, which is why the branches above copy from the
          // device. No key means the whole domain; an unknown domain or key gives MissingValue.
          if (value)
            plist_dict_set_item(reply, "Value", value);
          else
            plist_dict_set_item(reply, "Error", plist_new_string("MissingValue"));
        } else if (name == "SetValue") {
          plist_t value = plist_dict_get_item(request, "Value");
          // Must be a reference: a domain seen for the first time is inserted as null by
          // operator[], and the dictionary created next has to land in the device.
          plist_t& domain = domainName.empty() ? device->defaultDomain : device->domains[domainName];
          if (!domain) domain = plist_new_dict();
          if (value && !keyName.empty()) plist_dict_set_item(domain, keyName.c_str(), plist_copy(value));
        } else if (name == "Pair") {
          // While an error is set the host id is not accepted, so pairing can be retried until
          // trust() clears the error.
          if (!device->pairError.empty())
            plist_dict_set_item(reply, "Error", plist_new_string(device->pairError.c_str()));
          else if (!requestHost.empty())
            m_acceptedHosts[udid].insert(requestHost);  // the device trusts the new host id
        } else if (name == "ValidatePair") {
          if (!knownHost) plist_dict_set_item(reply, "Error", plist_new_string("InvalidHostID"));
        } else if (name == "StartSession") {
          // A configured error wins even over an unknown host.
          if (!device->sessionError.empty()) {
            plist_dict_set_item(reply, "Error", plist_new_string(device->sessionError.c_str()));
          } else if (!knownHost) {
            plist_dict_set_item(reply, "Error", plist_new_string("InvalidHostID"));
          } else {
            plist_dict_set_item(reply, "SessionID", plist_new_string("PEER-SESSION"));
            plist_dict_set_item(reply, "EnableSessionSSL", plist_new_bool(device->sessionSsl ? 1 : 0));
            session = true;
            // Only noted here. The handshake has to wait until the reply has been sent in the
            // clear and the lock released.
            startSsl = device->sessionSsl;
            handshake = device->sslHandshake;
          }
        } else if (name == "StartService") {
          const std::string service = stringOf(request, "Service");
          if (!session) {
            plist_dict_set_item(reply, "Error", plist_new_string("SessionInactive"));
          } else if (device->services.count(service)) {
            // Each StartService gets a new port, even for the same service, and the port is bound
            // to this device's id.
            const uint16_t port = m_nextPort++;
            m_ports[port] = {muxId, service};
            plist_dict_set_item(reply, "Service", plist_new_string(service.c_str()));
            plist_dict_set_item(reply, "Port", plist_new_uint(port));
            plist_dict_set_item(reply, "EnableServiceSSL", plist_new_bool(device->sslServices.count(service) ? 1 : 0));
          } else {
            plist_dict_set_item(reply, "Error", plist_new_string("InvalidService"));
          }
        } else if (name == "StopSession" || name == "Goodbye") {
          // The connection stays open and a new StartSession may follow.
          session = false;
        } else {
          plist_dict_set_item(reply, "Error", plist_new_string("InvalidRequest"));
        }
      }
    }
    plist_free(request);
    // The request has already been logged and carried out. If the device was detached rather than
    // hung, the next read fails and ends the loop.
    if (!end && !answerDelay(muxId)) {
      plist_free(reply);  // a hung device reads on and answers nothing
      continue;
    }
    const auto late = end ? std::chrono::milliseconds(0) : takeLateAnswer(muxId, seen);
    if (late == kNever) {
      plist_free(reply);
      // Keeps the connection open without an answer until the host gives up.
      applyFault(fd, Fault::Silent);
      return;
    }
    if (late.count() > 0) std::this_thread::sleep_for(late);
    if (fault != Fault::None) {
      plist_free(reply);
      // After a garbage reply the loop goes on. The continue also skips the handshake, so a
      // faulted StartSession leaves the connection in the clear.
      if (applyFault(fd, fault)) return;
      continue;
    }
    if (!end && !raw.empty()) {
      plist_free(reply);
      // Sent as it is, with only the length added, so a test can supply binary or malformed
      // content.
      sendFramed(fd, raw);
      continue;
    }
    const bool sent = !end && sendPlist(fd, reply);
    plist_free(reply);
    if (!sent) return;
    // The host's handshake follows the reply that asked for SSL; its
    // close_notify follows the reply to StopSession.
    if (startSsl && !handshake) {
      // The device promised SSL but never answers: the host's handshake bytes are read and dropped
      // until it closes.
      applyFault(fd, Fault::Silent);
      return;
    }
    // A failed handshake leaves the stream at an unknown position, so the connection ends instead
    // of returning to clear text.
    if (startSsl && !tls::start(fd)) return;
    // The reply has just gone out through SSL; only now may the connection return to clear text.
    // Without a session in SSL this does nothing.
    if (name == "StopSession") tls::stop(fd);
  }
}

// Handles a connection to a port handed out by StartService: the file service goes to
// serveFiles(), the installation proxy is answered from prepared replies, and other services are
// only read.
void Peer::serveService(int fd, uint32_t muxId, const std::string& service) {
  const ForgetSsl forgetSsl{fd};
  Fault fault;
  bool ssl = false;
  Fault handshake = Fault::None;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device* device = findDeviceById(muxId);
    if (!device) return;
    ssl = device->sslServices.count(service) != 0;
    handshake = device->serviceHandshake;
  }
  if (ssl && handshake != Fault::None) {
    // Sent on the plain socket in place of a handshake. The result is ignored because the
    // connection is kept open either way.
    applyFault(fd, handshake);
    applyFault(fd, Fault::Silent);  // until the host closes
    return;
  }
  // Runs without the lock, as it waits for the host.
  if (ssl && !tls::start(fd)) return;
  std::vector<plist_t> replies;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looked up a second time because the device may have been detached during the handshake.
    Device* device = findDeviceById(muxId);
    if (!device) return;
    fault = device->serviceFault;
    // Copies, because detach() frees the originals while this thread may still be sending.
    for (plist_t reply : device->browseReplies) replies.push_back(plist_copy(reply));
    // With nothing prepared, the installation proxy answers as a finished query without results.
    if (replies.empty()) {
      plist_t complete = plist_new_dict();
      plist_dict_set_item(complete, "Status", plist_new_string("Complete"));
      replies.push_back(complete);
    }
    // Registered only after the handshake, so a relayed notification cannot slip out in the clear
    // ahead of it.
    if (service == "com.apple.mobile.notification_proxy") m_notifySockets.push_back(fd);
  }
  if (service == "com.apple.afc") {
    for (plist_t reply : replies) plist_free(reply);
    if (fault != Fault::None) {
      char header[40];
      // Waits for the first request's header so that the fault comes as its answer.
      if (!readExact(fd, header, sizeof(header))) return;
      std::string answer;
      if (fault == Fault::Garbage) {
        // The lengths are right, 40 bytes of header and 8 of payload making 48; only the magic is
        // wrong.
        answer.assign("XXXXXXXX", 8);
        putU64(answer, 48);
        putU64(answer, 48);
        putU64(answer, 0);
        putU64(answer, 1);
        putU64(answer, 0);
      } else if (fault == Fault::Oversized) {
        answer.assign("CFA6LPAA", 8);
        // Announces 2^40 bytes in all but sends just the 40-byte header.
        putU64(answer, 1ull << 40);
        putU64(answer, 40);
        putU64(answer, 0);
        putU64(answer, 2);
      } else if (fault == Fault::Truncated) {
        answer.assign("CFA6LPAA", 8);
        // Announces 40 bytes of header and 1000 of payload, of which five are sent.
        putU64(answer, 1040);
        putU64(answer, 40);
        putU64(answer, 0);
        putU64(answer, 2);
        answer += "short";
      }
      if (fault == Fault::Silent) {
        applyFault(fd, fault);
        return;
      }
      // For Fault::Close the answer is still empty, so nothing is written and the connection
      // simply ends.
      writeAll(fd, answer.data(), answer.size());
      return;
    }
    serveFiles(fd, muxId);
    return;
  }
  bool first = true;
  for (;;) {
    plist_t request = receivePlist(fd);
    if (!request) break;
    const std::string command = stringOf(request, "Command");
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Recorded before the hang check, so tests see requests that a hung device leaves
      // unanswered.
      if (command == "ObserveNotification") m_observed.push_back(stringOf(request, "Name"));
      if (command == "PostNotification") m_posted.push_back(stringOf(request, "Name"));
      if (service == "com.apple.mobile.installation_proxy") m_browse.push_back(command);
    }
    plist_free(request);
    if (service != "com.apple.mobile.installation_proxy") continue;  // the proxy answers nothing
    if (!answerDelay(muxId)) continue;
    // The fault hits only the first request that gets an answer. If it leaves the connection open,
    // as garbage does, the next request gets the normal replies.
    if (first && fault != Fault::None) {
      if (applyFault(fd, fault)) break;
      first = false;
      continue;
    }
    first = false;
    // Whatever the command, the whole prepared sequence is sent.
    for (plist_t reply : replies) sendPlist(fd, reply, true);
  }
  for (plist_t reply : replies) plist_free(reply);
}

void Peer::serveFiles(int fd, uint32_t muxId) {
  // Handles belong to this connection, while files and directories are shared by the whole peer.
  std::map<uint64_t, std::pair<std::string, size_t>> open;  // handle: path, position
  // Starts at 1 because 0 means "no handle": short requests are read as handle 0, and m_lockOwner
  // is 0 when the lock is free.
  uint64_t nextHandle = 1;
  for (;;) {
    char header[40];
    if (!readExact(fd, header, sizeof(header))) return;
    // The header is 40 bytes: the magic, then the entire length, this packet's length, the packet
    // number and the operation, eight bytes each.
    const uint64_t entire = getU64(header + 8);
    const uint64_t packet = getU64(header + 24);
    const uint64_t operation = getU64(header + 32);
    // An entire length below 40 would wrap round in the subtraction that follows, so it ends the
    // connection.
    if (std::memcmp(header, "CFA6LPAA", 8) != 0 || entire < 40 || entire > (1u << 20)) return;
    std::string data(entire - 40, '\0');
    if (!data.empty() && !readExact(fd, &data[0], data.size())) return;
    // Stops at the first NUL, which separates the arguments of a request; c_str() guarantees an
    // end even if the client sent none.
    const std::string path = data.c_str();

    uint64_t answerOperation = 1;  // status
    std::string answer;
    uint64_t status = 0;
    {
      // Held for the whole operation, so clients see each one completed or not begun. The answer
      // is built in a local string and sent after the release.
      std::lock_guard<std::mutex> lock(m_mutex);
      switch (operation) {
        case 0x0A:  // file information
          if (m_files.count(path)) {
            answerOperation = 2;
            answer = "st_size";
            // The NUL separators are added as characters, because a NUL inside a string literal
            // would cut off the rest when appended. A five-byte file gives st_size, 5, st_ifmt,
            // S_IFREG, each ended by NUL.
            answer += '\0';
            answer += std::to_string(m_files[path].size()) + '\0';
            answer += "st_ifmt";
            answer += '\0';
            answer += "S_IFREG";
            answer += '\0';
          } else if (m_directories.count(path)) {
            answerOperation = 2;
            answer = std::string("st_ifmt") + '\0' + "S_IFDIR" + '\0' + "st_size" + '\0' + "68" + '\0';
          } else {
            status = 8;
          }
          break;
        case 0x03:  // read directory
          if (!m_directories.count(path)) {
            status = 8;
            break;
          }
          answerOperation = 2;
          answer = std::string(".") + '\0' + ".." + '\0';
          // Names are given relative to the directory: for "/Books" (6 characters),
          // "/Books/a.epub" is cut at 7 and gives "a.epub". The root already ends in a slash, so
          // only one character is cut there.
          for (const auto& file : m_files)
            if (file.first.compare(0, path.size(), path) == 0 && file.first.size() > path.size() + 1)
              answer += file.first.substr(path.size() + (path == "/" ? 0 : 1)) + '\0';
          break;
        case 0x09:  // make directory
          // Making a directory that exists succeeds, and the parent is not checked.
          m_directories.insert(path);
          break;
        case 0x18: {  // rename
          // The payload is both paths, each ended by NUL. For "/a" and "/b" it has 6 bytes and the
          // target starts at 3. With no second path the target is empty and the request fails with
          // status 8.
          const std::string target = data.c_str() + path.size() + 1 < data.c_str() + data.size()
                                         ? std::string(data.c_str() + path.size() + 1)
                                         : std::string();
          if (m_files.count(path) && !target.empty()) {
            m_files[target] = m_files[path];
            m_files.erase(path);
          } else if (m_directories.count(path) && !target.empty()) {
            m_directories.erase(path);
            m_directories.insert(target);
          } else {
            status = 8;
          }
          break;
        }
        case 0x0D: {  // open
          // Eight bytes of mode and at least one byte of name are required.
          if (data.size() < 9) {
            status = 7;
            break;
          }
          const uint64_t mode = getU64(data.data());
          const std::string name = data.c_str() + 8;
          if (!m_files.count(name)) {
            // Mode 1 needs an existing file; any other mode creates an empty one. The contents of
            // an existing file are left as they are.
            if (mode == 1) {
              status = 8;
              break;
            }
            m_files[name] = "";
          }
          open[nextHandle] = {name, 0};
          answerOperation = 0x0E;
          putU64(answer, nextHandle++);
          break;
        }
        case 0x0F: {  // read
          const uint64_t handle = data.size() >= 16 ? getU64(data.data()) : 0;
          const uint64_t length = data.size() >= 16 ? getU64(data.data() + 8) : 0;
          if (!open.count(handle)) {
            status = 7;
            break;
          }
          auto& position = open[handle];
          const std::string& contents = m_files[position.first];
          // putFile() may have replaced the contents with shorter ones since the last read; substr
          // would throw for a start beyond the end.
          const size_t start = std::min(position.second, contents.size());
          // substr stops at the end of the file. With 10 bytes, position 8 and a length of 4, two
          // bytes are returned and the position becomes 10; the next read gets an empty data
          // answer, not an error.
          answer = contents.substr(start, static_cast<size_t>(length));
          position.second = start + answer.size();
          answerOperation = 2;
          break;
        }
        case 0x1B: {  // lock
          const uint64_t handle = data.size() >= 16 ? getU64(data.data()) : 0;
          const uint64_t op = data.size() >= 16 ? getU64(data.data() + 8) : 0;
          if (!open.count(handle)) {
            status = 7;
          } else if (op & 2) {
            // Bit 2 of the operation asks for the lock: 6 has it, 12 does not and so releases the
            // lock if this handle owns it.
            ++m_lockAttempts;
            // Refused while holdLock() is in force or another handle owns the lock; asking again
            // with the owning handle succeeds.
            if (m_lockHeld || (m_lockOwner && m_lockOwner != handle))
              status = 19;
            else
              m_lockOwner = handle;
          } else if (m_lockOwner == handle) {
            m_lockOwner = 0;
          }
          break;
        }
        case 0x14: {  // close
          const uint64_t handle = data.size() >= 8 ? getU64(data.data()) : 0;
          // Closing the file gives up its lock, so a client need not unlock first.
          if (m_lockOwner == handle) m_lockOwner = 0;
          if (!open.erase(handle)) status = 7;
          break;
        }
        default:
          // An operation not handled above gets an error status and the connection goes on.
          status = 15;
      }
    }
    if (answerOperation == 1) putU64(answer, status);
    // The operation has already taken effect; a hung device only withholds the answer.
    if (!answerDelay(muxId)) continue;
    // The key is the payload up to its first NUL, so this suits operations whose payload starts
    // with a path, such as file information. Open starts with its mode bytes instead.
    const auto late = takeLateAnswer(muxId, path);
    if (late == kNever) {
      applyFault(fd, Fault::Silent);
      return;
    }
    if (late.count() > 0) std::this_thread::sleep_for(late);
    uint64_t shift = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Read again for each packet, so a shift applies to the answers from the moment it is set.
      if (Device* device = findDeviceById(muxId)) shift = device->filePacketShift;
    }
    std::string packetOut("CFA6LPAA", 8);
    putU64(packetOut, 40 + answer.size());
    // A status or handle answer differs from data here: for a status both lengths are 48, while a
    // data answer counts only its 40-byte header in this field.
    putU64(packetOut, answerOperation == 1 ? 40 + answer.size() : 40);
    // The client matches answers by this number, so any shift other than 0 makes it differ from
    // the request's.
    putU64(packetOut, packet + shift);
    putU64(packetOut, answerOperation);
    packetOut += answer;
    if (!writeAll(fd, packetOut.data(), packetOut.size())) return;
  }
}

namespace {

// A binary property list of `objects` (their encoded bytes, references
// `refSize` bytes wide); object 0 is the top.
std::string binaryList(const std::vector<std::string>& objects, int refSize) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    // Offsets count from the start of the list including its eight-byte magic, so object 0 is at
    // 8.
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t tableOffset = out.size();
  // Four bytes per offset, most significant first, matching the offset size given in the trailer.
  for (uint64_t offset : offsets)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((offset >> shift) & 0xFF));
  // The trailer is 32 bytes: six of padding, two sizes, then the object count, the index of the
  // top object and the position of the offset table, eight bytes each.
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(static_cast<char>(refSize));
  for (uint64_t value : {static_cast<uint64_t>(objects.size()), uint64_t{0}, tableOffset})
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// Most significant byte first: index 300 in two bytes is 0x01 0x2C. The width must be the one
// given to binaryList().
std::string ref(size_t index, int refSize) {
  std::string out;
  for (int shift = 8 * (refSize - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((index >> shift) & 0xFF));
  return out;
}

}  // namespace

// Builds a small reply that is huge when expanded. Value is a chain of arrays, each holding
// `width` references to the next, so a reader that copies each reference ends with width to the
// power of links leaves: 3 links of width 2 give 8. The length nibbles used here hold values up to
// 14, which bounds both `width` and the length of `request`.
std::string hostileReply(const std::string& request, size_t links, int width) {
  // There are links + 5 objects. 250 links make 255 and fit one-byte references; 251 make 256 and
  // switch to two bytes.
  const int refSize = links + 5 > 0xFFFF ? 4 : (links + 5 > 0xFF ? 2 : 1);
  std::vector<std::string> objects;
  // A dictionary of two entries lists its keys first, objects 1 and 3, then their values, objects
  // 2 and 4. Object 4 is the first array, or the empty one when `links` is 0.
  objects.push_back(std::string("\xD2") + ref(1, refSize) + ref(3, refSize) + ref(2, refSize) + ref(4, refSize));
  objects.push_back("\x57Request");
  // The low four bits carry the length, so "GetValue" with 8 characters starts with 0x58.
  objects.push_back(std::string(1, static_cast<char>(0x50 | (request.size() & 0x0F))) + request);
  objects.push_back("\x55Value");
  for (size_t link = 0; link < links; ++link) {
    std::string array(1, static_cast<char>(0xA0 | width));
    // Array number `link` is object 4 + link, so 5 + link is the one after it; the last array
    // points to the empty one added below.
    for (int i = 0; i < width; ++i) array += ref(5 + link, refSize);
    objects.push_back(array);
  }
  // Ends the chain, so the references form no cycle.
  objects.push_back("\xA0");
  return binaryList(objects, refSize);
}


}  // namespace testpeer
