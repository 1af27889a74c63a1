// SPDX-License-Identifier: LGPL-2.1-or-later
// usbmuxd's device announcements: the packets read without a socket, and
// the watch against a usbmuxd stand-in on a socket of the test's own that
// answers, stalls, refuses, goes away and comes back as the test says.
#include "imd_mux_watch.h"

#include <plistgate/plist_gate.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace mobilebridge::imd;
using Kind = MuxMessage::Kind;

// Each value goes out lowest byte first whatever the host's byte order, so a tag of 42 becomes 2A
// 00 00 00. The four words make the 16 bytes in front of every packet here, and Stand::wordAt
// reads them back the same way.
std::string wordsOf(uint32_t length, uint32_t version, uint32_t message, uint32_t tag) {
  std::string out;
  for (uint32_t value : {length, version, message, tag})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

// The length word counts the header as well as the payload: 100 bytes of XML are announced as
// kMuxHeaderBytes + 100. Tests that need a length that doesn't match its payload call wordsOf
// directly instead.
std::string packet(const std::string& xml, uint32_t tag = 0, uint32_t message = kMuxPlistMessage) {
  return wordsOf(static_cast<uint32_t>(kMuxHeaderBytes + xml.size()), kMuxPlistVersion, message, tag) + xml;
}

// The number is written twice, at the top level and inside Properties. What is passed as more
// lands inside Properties after the serial number, so an empty string gives an entry with no
// ConnectionType at all.
std::string attached(uint32_t handle, const std::string& serial, const std::string& more = "<key>ConnectionType</key><string>USB</string>") {
  return document("<dict><key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>" +
                  std::to_string(handle) + "</integer><key>Properties</key><dict><key>DeviceID</key><integer>" +
                  std::to_string(handle) + "</integer><key>SerialNumber</key><string>" + serial + "</string>" + more +
                  "</dict></dict>");
}

// The value is a whole element and not just its text, which lets a caller put a string where an
// integer belongs. A Result carries its value under Number, the other types under DeviceID.
std::string numbered(const char* type, const std::string& value) {
  return document("<dict><key>MessageType</key><string>" + std::string(type) + "</string><key>" +
                  (std::strcmp(type, "Result") == 0 ? "Number" : "DeviceID") + "</key>" + value + "</dict>");
}

// Fills the header by hand, so readMuxHeader's bounds play no part and a row tests the decoding
// alone. The payload size always matches the XML.
MuxMessage decode(const std::string& xml, uint32_t message = kMuxPlistMessage) {
  MuxHeader header;
  header.message = message;
  header.payloadBytes = static_cast<uint32_t>(xml.size());
  return decodeMuxMessage(header, xml.data(), xml.size());
}

TEST(MuxProtocol, AnnouncementsAreReadAsLibusbmuxdReadsThem) {
  const std::string udid40 = "00008030001a2b3c4d5e6f7000008030001a2b3c";
  // The identifier is compared only for usable Attached rows, while the handle and the network
  // flag are compared for every row. A row that is not usable therefore still pins down both:
  // Wi-Fi without an address keeps handle 9 and network true.
  struct Case {
    const char* what;
    std::string xml;
    Kind kind;
    bool usable;
    std::string udid;
    uint32_t handle;
    bool network;
  };
  // The identifier rows follow one value each through decoding: 24 characters gain a dash after
  // the eighth, and 40 times F keeps 32 of them and ends in the handle as eight hex digits, 0x1c
  // giving 0000001c.
  const Case cases[] = {
      {"a phone on USB", attached(5, "00008030-001a2b3c4d5e6f70"), Kind::Attached, true, "00008030-001a2b3c4d5e6f70",
       5, false},
      {"a 40-character identifier", attached(6, udid40), Kind::Attached, true, udid40, 6, false},
      {"a 24-character identifier gets its dash", attached(7, "00008030001A2B3C4D5E6F70"), Kind::Attached, true,
       "00008030-001A2B3C4D5E6F70", 7, false},
      {"the all-f placeholder ends in the entry's number", attached(0x1c, std::string(40, 'F')), Kind::Attached, true,
       std::string(32, 'F') + "0000001c", 0x1c, false},
      {"a longer identifier is cut to 43 bytes", attached(8, std::string(60, 'a')), Kind::Attached, true,
       std::string(43, 'a'), 8, false},
      {"a phone on Wi-Fi", attached(9, "w", "<key>ConnectionType</key><string>Network</string><key>NetworkAddress</key><data>EAIAAH8AAAE=</data>"),
       Kind::Attached, true, "w", 9, true},
      {"Wi-Fi without an address", attached(9, "w", "<key>ConnectionType</key><string>Network</string>"),
       Kind::Attached, false, "w", 9, true},
      {"Wi-Fi with an address of zero bytes", attached(9, "w", "<key>ConnectionType</key><string>Network</string><key>NetworkAddress</key><data>AAAA</data>"),
       Kind::Attached, false, "w", 9, true},
      {"another connection type", attached(9, "w", "<key>ConnectionType</key><string>Bluetooth</string>"),
       Kind::Attached, false, "w", 9, false},
      {"no connection type", attached(9, "w", ""), Kind::Attached, false, "w", 9, false},
      {"no identifier", attached(9, ""), Kind::Attached, false, "", 9, false},
      {"no properties", document("<dict><key>MessageType</key><string>Attached</string></dict>"), Kind::Attached,
       false, "", 0, false},
      {"a departure", numbered("Detached", "<integer>5</integer>"), Kind::Detached, true, "", 5, false},
      {"a departure without a number", numbered("Detached", "<string>5</string>"), Kind::Detached, false, "", 0,
       false},
      {"a pairing", numbered("Paired", "<integer>5</integer>"), Kind::Paired, true, "", 5, false},
      {"another message type", numbered("Unknown", "<integer>5</integer>"), Kind::Other, false, "", 0, false},
      {"no message type", document("<dict/>"), Kind::Other, false, "", 0, false},
      {"no dictionary", document("<array/>"), Kind::Unreadable, false, "", 0, false},
      {"no property list", "garbage", Kind::Unreadable, false, "", 0, false},
      {"nested beyond the gate's limit",
       document("<dict><key>MessageType</key><string>Attached</string><key>Properties</key>" +
                std::string(plistgate::kMaxDepth + 1, 'X') + "</dict>"),
       Kind::Unreadable, false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string xml = c.xml;
    // The nested case: containers in place of the X placeholders.
    const size_t at = xml.find(std::string(plistgate::kMaxDepth + 1, 'X'));
    // The run of X is kMaxDepth + 1 long, and no other row contains it, so those pass through
    // unchanged. It becomes as many arrays, one inside the other; with the dictionary around them
    // the document is too deep even if the limit is changed.
    if (at != std::string::npos) {
      std::string nested;
      for (unsigned i = 0; i <= plistgate::kMaxDepth; ++i) nested += "<array>";
      for (unsigned i = 0; i <= plistgate::kMaxDepth; ++i) nested += "</array>";
      xml.replace(at, plistgate::kMaxDepth + 1, nested);
    }
    const MuxMessage message = decode(xml);
    EXPECT_EQ(message.kind, c.kind) << c.what;
    EXPECT_EQ(message.usable, c.usable) << c.what;
    // For the remaining rows the identifier column is only a filler and nothing is promised about
    // what the decoder leaves there.
    if (c.kind == Kind::Attached && c.usable) {
      EXPECT_EQ(message.device.udid, c.udid) << c.what;
    }
    EXPECT_EQ(message.device.handle, c.handle) << c.what;
    EXPECT_EQ(message.device.network, c.network) << c.what;
  }
  EXPECT_EQ(decode(numbered("Result", "<integer>3</integer>")).number, 3u);
  // A number given as a string is not converted: the field stays 0, just as a departure with a
  // string for its DeviceID keeps handle 0 in the table above.
  EXPECT_EQ(decode(numbered("Result", "<string>3</string>")).number, 0u);
  // The XML is a valid announcement, so only the message word in the header can make this
  // Kind::Other.
  EXPECT_EQ(decode(attached(5, "x"), 4).kind, Kind::Other) << "a packet of the binary protocol";
}

TEST(MuxProtocol, AHeaderIsFollowedOnlyWithinItsBounds) {
  // The cap limits the payload alone, so the largest total that is followed is 16 + cap. At the
  // lower end 15 is shorter than the header itself, and 16 is a header with an empty payload.
  const uint32_t cap = static_cast<uint32_t>(plistgate::maxBytes(plistgate::Source::UsbmuxdMessage));
  struct Case {
    uint32_t total;
    bool followed;
  };
  for (const Case c : {Case{0, false}, Case{15, false}, Case{16, true}, Case{16 + cap, true}, Case{17 + cap, false},
                       Case{0xFFFFFFFFu, false}}) {
    const std::string bytes = wordsOf(c.total, 1, 8, 42);
    unsigned char head[kMuxHeaderBytes];
    std::memcpy(head, bytes.data(), sizeof(head));
    MuxHeader header;
    ASSERT_EQ(readMuxHeader(head, &header), c.followed) << c.total;
    // The fields are looked at only after a header was accepted; for a refused one nothing is
    // expected of them.
    if (c.followed) {
      EXPECT_EQ(header.payloadBytes, c.total - 16);
      EXPECT_EQ(header.tag, 42u);
      EXPECT_EQ(header.message, 8u);
    }
  }
}

TEST(MuxProtocol, TheListenRequestCarriesLibusbmuxdsKeys) {
  // The request is taken apart with readMuxHeader, the reader used for incoming packets, so both
  // directions have to agree on the layout.
  const std::string bytes = listenPacket(7, "host");
  ASSERT_GT(bytes.size(), kMuxHeaderBytes);
  unsigned char head[kMuxHeaderBytes];
  std::memcpy(head, bytes.data(), sizeof(head));
  MuxHeader header;
  ASSERT_TRUE(readMuxHeader(head, &header));
  // The announced length must match the bytes produced exactly; a receiver that trusts it would
  // otherwise wait for more or take the rest for a new packet.
  EXPECT_EQ(header.payloadBytes, bytes.size() - kMuxHeaderBytes);
  EXPECT_EQ(header.version, 1u);
  EXPECT_EQ(header.message, 8u);
  EXPECT_EQ(header.tag, 7u);
  plist_t request = nullptr;
  plist_from_xml(bytes.data() + kMuxHeaderBytes, header.payloadBytes, &request);
  ASSERT_NE(request, nullptr);
  // A missing key or a value of another type comes back as an empty string, so the comparison
  // fails with a readable message. plist_get_string_val hands out a copy that the caller frees,
  // while the node itself still belongs to the request.
  auto text = [&](const char* key) {
    char* value = nullptr;
    plist_t node = plist_dict_get_item(request, key);
    if (node && plist_get_node_type(node) == PLIST_STRING) plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
  };
  EXPECT_EQ(text("MessageType"), "Listen");
  EXPECT_EQ(text("ProgName"), "host");
  EXPECT_FALSE(text("ClientVersionString").empty());
  uint64_t version = 0;
  plist_t node = plist_dict_get_item(request, "kLibUSBMuxVersion");
  ASSERT_NE(node, nullptr);
  plist_get_uint_val(node, &version);
  EXPECT_EQ(version, 3u);
  plist_free(request);
}

TEST(MuxProtocol, TheSetTurnsMessagesIntoChanges) {
  MuxDeviceSet set;
  using Changes = MuxDeviceSet::Changes;
  // a and b share number 1 under different identifiers, which is what makes b replace a below; c
  // has a number of its own and is on the network.
  const MuxDevice a{"aaaa", 1, false}, b{"bbbb", 1, false}, c{"cccc", 2, true};
  auto message = [](Kind kind, const MuxDevice& device, bool usable = true) {
    MuxMessage m;
    m.kind = kind;
    m.device = device;
    m.usable = usable;
    return m;
  };
  EXPECT_EQ(set.apply(message(Kind::Attached, a)), (Changes{{MuxChange::Added, a}}));
  EXPECT_EQ(set.apply(message(Kind::Attached, a)), Changes{}) << "the same entry announced again";
  // The order matters to a listener: the old device has to be gone before the new one appears
  // under the same number.
  EXPECT_EQ(set.apply(message(Kind::Attached, b)), (Changes{{MuxChange::Removed, a}, {MuxChange::Added, b}}))
      << "another device under a number in use";
  // The dropped entry must not be remembered either. If it were, the usable one on the next line
  // would look like a repeat and yield no change.
  EXPECT_EQ(set.apply(message(Kind::Attached, c, false)), Changes{}) << "an entry libusbmuxd drops";
  EXPECT_EQ(set.apply(message(Kind::Attached, c)), (Changes{{MuxChange::Added, c}}));
  // Number 9 was never attached, so neither a pairing nor a departure for it has a device to
  // report.
  EXPECT_EQ(set.apply(message(Kind::Paired, MuxDevice{"", 9, false})), Changes{});
  EXPECT_EQ(set.apply(message(Kind::Detached, MuxDevice{"", 9, false})), Changes{});
  // The message carries only the number; the identifier in the change comes from the entry the set
  // kept for b.
  EXPECT_EQ(set.apply(message(Kind::Paired, MuxDevice{"", 1, false})), (Changes{{MuxChange::Paired, b}}));
  EXPECT_EQ(set.apply(message(Kind::Result, a)), Changes{});
  // Clearing reports a removal for each device still held, here b and c. This is the same result a
  // listener sees when a connection is lost.
  EXPECT_EQ(set.clear(), (Changes{{MuxChange::Removed, b}, {MuxChange::Removed, c}}));
  EXPECT_EQ(set.size(), 0u);
}

// usbmuxd as the test plays it: a socket in a folder of the test's own; the
// test accepts each connection and says what is sent on it.
class Stand {
 public:
  explicit Stand(const std::string& path) : m_path(path) {}
  // Removes the socket file as well, since closing the descriptor leaves it in the folder and a
  // later bind to the same path would fail.
  ~Stand() {
    closeClient();
    if (m_listen >= 0) ::close(m_listen);
    ::unlink(m_path.c_str());
  }
  // The ASSERT macros return from the function they stand in, so a failure here ends open() and
  // not the test that called it.
  void open() {
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_listen, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, which keeps the path
    // terminated.
    std::strncpy(where.sun_path, m_path.c_str(), sizeof(where.sun_path) - 1);
    ASSERT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
    // Once this has succeeded, a connect can complete before the test calls accept(): the
    // connection waits in the queue, and so does the request written on it.
    ASSERT_EQ(::listen(m_listen, 4), 0);
  }
  // Accepts the next connection and reads its request: true with its tag
  // when it was a "Listen" within 10 s.
  bool accept(uint32_t* tag) {
    // Moving on to the next connection ends the previous one from this side, so only one client is
    // open at a time.
    closeClient();
    pollfd ready{m_listen, POLLIN, 0};
    // Bounded, so that a watch that never connects fails the test instead of hanging it. Each wait
    // in the loop below has its own 10 s.
    if (::poll(&ready, 1, 10000) != 1) return false;
    m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_client < 0) return false;
    std::string request;
    char chunk[4096];
    // The order of the two conditions matters: the length word may be read only once a whole
    // header has arrived. That length includes the header, so it is compared with everything
    // received so far.
    while (request.size() < kMuxHeaderBytes || request.size() < wordAt(request, 0)) {
      pollfd in{m_client, POLLIN, 0};
      if (::poll(&in, 1, 10000) != 1) return false;
      const ssize_t got = ::read(m_client, chunk, sizeof(chunk));
      if (got <= 0) return false;
      request.append(chunk, static_cast<size_t>(got));
    }
    *tag = wordAt(request, 12);
    // The tag has been stored by now even if the request turns out not to be a Listen. Tests need
    // it because an answer counts only when it repeats the tag.
    return request.find("<string>Listen</string>") != std::string::npos;
  }
  // A partial write counts as a failure, so a test knows that all its bytes are on the way before
  // it goes on.
  void send(const std::string& bytes) { ASSERT_EQ(::write(m_client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Resetting to -1 makes a second call harmless; tests, accept() and the destructor all come
  // through here.
  void closeClient() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
  }
  // Whether the watch closed the connection (read gives 0 within 10 s).
  bool closedByWatch() {
    // A byte from the watch would make the read give 1, so true also means that nothing followed
    // its request. Running out of time gives false.
    pollfd in{m_client, POLLIN, 0};
    char byte;
    return ::poll(&in, 1, 10000) == 1 && ::read(m_client, &byte, 1) == 0;
  }

 private:
  // Starts at the highest byte, at + 3, and shifts down to the lowest. The cast keeps bytes from
  // 0x80 up from being sign-extended into the bits above. The caller must make sure that four
  // bytes are there.
  static uint32_t wordAt(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
  }
  std::string m_path;
  int m_listen = -1, m_client = -1;
};

// Records what the watch reports so that the test's thread can wait for it; the mutex covers the
// list on both sides. The listener keeps a pointer to this object, so each test declares it before
// the watch, which makes it outlive the watch.
class Heard {
 public:
  MuxWatch::Listener listener() {
    return [this](MuxChange change, const MuxDevice& device) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_changes.emplace_back(change, device);
      m_changed.notify_all();
    };
  }
  // Returns a copy of everything heard since the start, not just what is new, and does so even
  // when the time runs out first. Callers therefore check the contents or the size. A count of 0
  // is met at once and gives a snapshot without waiting.
  MuxDeviceSet::Changes waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_changes.size() >= count; });
    return m_changes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  MuxDeviceSet::Changes m_changes;
};

class MuxWatchTest : public ::testing::Test {
 protected:
  mobilebridge::UsbmuxdAddress address() const {
    mobilebridge::UsbmuxdAddress where;
    where.path = path();
    where.fromEnvironment = true;
    return where;
  }
  std::string path() const { return (m_folder.path() + "/usbmuxd").toStdString(); }
  // Number 0 accepts the Listen request and any other number stands for a refusal; the tag has to
  // be the one accept() returned.
  std::string result(uint32_t tag, int number = 0) {
    return packet(numbered("Result", "<integer>" + std::to_string(number) + "</integer>"), tag);
  }
  QTemporaryDir m_folder;
  // Has to match what attached(3, phone.udid) decodes to: handle 3 and, through the default USB
  // connection type, not on the network.
  const MuxDevice phone{"00008030-001a2b3c4d5e6f70", 3, false};
};

TEST_F(MuxWatchTest, DevicesComeAndGoAndALostConnectionReportsThemGoneUntilUsbmuxdAnswersAgain) {
  Stand stand(path());
  stand.open();
  Heard heard;
  MuxWatch watch(address());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  uint32_t tag = 0;
  ASSERT_TRUE(stand.accept(&tag));
  // Announcements may come before the answer, in one write with it, or
  // split across writes.
  const std::string announcement = packet(attached(3, phone.udid));
  // Ten bytes of the announcement end inside its 16-byte header, so the watch must keep them and
  // join them with the next write, which also brings a second packet behind the first.
  stand.send(result(tag) + announcement.substr(0, 10));
  stand.send(announcement.substr(10) + packet(numbered("Paired", "<integer>3</integer>")));
  EXPECT_EQ(heard.waitFor(2), (MuxDeviceSet::Changes{{MuxChange::Added, phone}, {MuxChange::Paired, phone}}));
  stand.closeClient();  // usbmuxd exits
  EXPECT_EQ(heard.waitFor(3).back(), std::make_pair(MuxChange::Removed, phone));
  ASSERT_TRUE(stand.accept(&tag)) << "the watch connects again";
  // The same announcement must count as new here. It is reported as Added only because losing the
  // connection emptied the set; otherwise it would be a repeat.
  stand.send(result(tag) + announcement);
  EXPECT_EQ(heard.waitFor(4).back(), std::make_pair(MuxChange::Added, phone));
  watch.stop();
  EXPECT_EQ(heard.waitFor(5).back(), std::make_pair(MuxChange::Removed, phone)) << "a stop reports every device gone";
  // The count of five is Added, Paired, Removed, Added, Removed.
  EXPECT_EQ(heard.waitFor(0).size(), 5u) << "and nothing else: the watch has ended";
}

TEST_F(MuxWatchTest, APacketThatCannotBeFollowedOrReadLosesTheConnection) {
  Stand stand(path());
  stand.open();
  Heard heard;
  MuxWatch watch(address());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  const std::string announcement = packet(attached(3, phone.udid));
  // The length is far beyond the cap, so the header itself is refused and no payload is waited
  // for.
  const std::string cannotFollow = wordsOf(0xFFFFFF00u, 1, 8, 0);
  // The header of this one is in order and the payload arrives whole; it is the XML, cut off
  // before its closing tags, that can't be parsed.
  const std::string cannotRead = packet("<plist><dict><key>MessageType</key>");
  size_t heardSoFar = 0;
  for (const std::string& bad : {cannotFollow, cannotRead}) {
    uint32_t tag = 0;
    ASSERT_TRUE(stand.accept(&tag));
    // The good announcement goes first in the same write, so the device has to be reported before
    // the bad packet ends the connection.
    stand.send(result(tag) + announcement + bad);
    EXPECT_TRUE(stand.closedByWatch());
    // The list keeps growing across connections, so the first round checks entries 0 and 1 and the
    // second round 2 and 3. The exact size also rules out extra reports.
    const auto changes = heard.waitFor(heardSoFar + 2);
    ASSERT_EQ(changes.size(), heardSoFar + 2);
    EXPECT_EQ(changes[heardSoFar], std::make_pair(MuxChange::Added, phone));
    EXPECT_EQ(changes[heardSoFar + 1], std::make_pair(MuxChange::Removed, phone));
    heardSoFar += 2;
  }
  uint32_t tag = 0;
  EXPECT_TRUE(stand.accept(&tag)) << "and connects again";
}

TEST_F(MuxWatchTest, ARefusalOrAnAnswerThatNeverComesIsTriedAgainOnAFreshConnection) {
  Stand stand(path());
  stand.open();
  Heard heard;
  MuxWatch watch(address());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  uint32_t tag = 0;
  ASSERT_TRUE(stand.accept(&tag));
  // It carries number 0, so a watch that ignored the tag would take itself as accepted here.
  stand.send(result(tag + 1, 0));  // an answer to another request is no answer
  stand.send(result(tag, 1));
  EXPECT_TRUE(stand.closedByWatch());
  ASSERT_TRUE(stand.accept(&tag));
  // No answer at all: given up after its bound.
  EXPECT_TRUE(stand.closedByWatch());
  // Getting here needs the watch to give up on its own in less than the 10 s that closedByWatch()
  // waits.
  ASSERT_TRUE(stand.accept(&tag));
  stand.send(result(tag) + packet(attached(3, phone.udid)));
  // Exactly one change: the two failed attempts before it must not have reported anything.
  EXPECT_EQ(heard.waitFor(1), (MuxDeviceSet::Changes{{MuxChange::Added, phone}}));
}

TEST_F(MuxWatchTest, UsbmuxdStartingLaterIsFoundWhenItsSocketAppears) {
  Heard heard;
  MuxWatch watch(address());
  // Starting succeeds although nothing listens yet; only the folder exists at this point.
  ASSERT_EQ(watch.start(heard.listener()), 0);
  // If the watch's first attempt comes later than this, the test still passes but no longer covers
  // the waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the watch is waiting for the socket
  Stand stand(path());
  stand.open();
  uint32_t tag = 0;
  ASSERT_TRUE(stand.accept(&tag));
  stand.send(result(tag) + packet(attached(3, phone.udid)));
  EXPECT_EQ(heard.waitFor(1), (MuxDeviceSet::Changes{{MuxChange::Added, phone}}));
}

TEST_F(MuxWatchTest, AStopWhileUsbmuxdIsSilentEndsTheWatchAndReportsNothing) {
  Stand stand(path());
  stand.open();
  Heard heard;
  MuxWatch watch(address());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  uint32_t tag = 0;
  ASSERT_TRUE(stand.accept(&tag));
  // The request was read and is not answered: the stop ends the watch
  // inside its wait for the answer, and frees what it holds.
  watch.stop();
  EXPECT_TRUE(stand.closedByWatch());
  // No device was ever announced on this connection, so the stop has no removals to report.
  EXPECT_TRUE(heard.waitFor(0).empty());
}

}  // namespace
