// SPDX-License-Identifier: LGPL-2.1-or-later
// Inputs a hostile device or host could hand the library: keys and strings
// holding NUL bytes, messages nested thousands deep, a Browse exchange that
// never ends, a file claiming an enormous size and a page list that fills
// the INQUIRY buffer. Each must end in bounded time and memory with a sound
// answer.
#include "test_support.h"
#include "fake_scsi.h"
#include "binary_plist_writer.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <mobilebridge/simulated_backend.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zephlin/testing.h>

namespace {

using testsupport::BinaryPlist;

struct PlistOwner {
  plist_t node = nullptr;
  explicit PlistOwner(const std::string& bytes) {
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  }
  ~PlistOwner() {
    if (node) plist_free(node);
  }
};

IPod* mobileDevice() { return new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE); }

TEST(HostileInput, KeysAndStringsHoldingNulBytesAreReadUpToTheNul) {
  BinaryPlist b;
  const size_t key = b.text(std::string("Name\0hidden", 11));
  const size_t value = b.text(std::string("x\0y", 3));
  const size_t physical = b.text("_PhysicalSize");
  const size_t app = b.text(std::string("Application\0x", 13));
  const size_t appDict = b.dict({{physical, b.number(4096)}});
  const size_t params = b.dict({{physical, b.number(2048)}, {app, appDict}, {key, value}});
  const size_t top = b.dict({{b.text("Params"), params}, {key, value}});
  const std::string bytes = b.bytes(top);
  PlistOwner root(bytes);
  ASSERT_NE(root.node, nullptr);

  // The value tree keeps the key's text before its NUL.
  QMap<QString, DeviceInfos> tree;
  parseDictionary(root.node, tree);
  ASSERT_TRUE(tree.contains(QStringLiteral("Name")));
  EXPECT_EQ(tree.value(QStringLiteral("Name")).value, QStringLiteral("x"));
  QMap<QString, DeviceInfos> flat;
  parseDictionaryWithKeyPath(root.node, flat, QStringLiteral("p"));
  EXPECT_TRUE(flat.contains(QStringLiteral("p.Params.Name")));

  // The bridge's readers stop at the NUL as C texts do.
  std::string keyText;
  EXPECT_TRUE(plistKeyText(plist_dict_item_get_key(plist_dict_get_item(root.node, "Params")), keyText, 255));
  EXPECT_EQ(keyText, "Params");
  char* text = CFStr2CStrUtf8(plist_dict_get_item(root.node, "Name"));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "x");
  FreeCStr(text);
  std::vector<CFTypeAccess> keys, values;
  ASSERT_TRUE(CFTypeAccess(plist_dict_get_item(root.node, "Params")).keysAndValues(keys, values));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].string(), QStringLiteral("Application"));
  EXPECT_EQ(keys[2].string(), QStringLiteral("Name"));

  // The asset-metrics reader takes "Application\0x" as "Application".
  std::unique_ptr<IPod> device(mobileDevice());
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 2.0);
  EXPECT_EQ(device->getUsedAppSpaceKB(), 4.0);
}

TEST(HostileInput, KeyTextRefusesOtherNodesAndTooLongKeys) {
  BinaryPlist b;
  const size_t longKey = b.text(std::string(300, 'k'));
  const size_t top = b.dict({{longKey, b.number(1)}});
  PlistOwner root(b.bytes(top));
  ASSERT_NE(root.node, nullptr);
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root.node, &iter);
  plist_t value = nullptr;
  plist_dict_next_item(root.node, iter, nullptr, &value);
  std::free(iter);
  ASSERT_NE(value, nullptr);
  std::string text = "stale";
  EXPECT_FALSE(plistKeyText(plist_dict_item_get_key(value), text, 255));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(plistKeyText(plist_dict_item_get_key(value), text, 300));
  EXPECT_EQ(text, std::string(300, 'k'));
  EXPECT_FALSE(plistKeyText(value, text, 300));  // a number, not a key
  EXPECT_FALSE(plistKeyText(nullptr, text, 300));
}

TEST(HostileInput, ITunesDomainWithNulBytesIsWrittenAsXmlUpToEachNul) {
  // As a device's answer reaches the library: parsed, then copied out of the
  // lockdown reply, which leaves each text's length beside a buffer cut at
  // the NUL. The XML writer then read past those buffers.
  // libplist's parser keeps a UTF-16 text's full length as UTF-8, NULs
  // included, so its copy is the one that is cut.
  BinaryPlist b;
  const size_t name = b.unicode(std::u16string(u"Name\u00e9\0hidden", 12));
  const size_t value = b.unicode(std::u16string(u"x\0yyyyyyyyyyyyyyyyyyyy", 22));
  const size_t inner = b.dict({{b.text("Version"), b.unicode(std::u16string(u"10\0.5", 5))}, {b.text("N"), b.number(7)}});
  const std::string bytes = b.bytes(b.dict({{name, value}, {b.text("Inner"), inner}}));
  PlistOwner parsed(bytes);
  ASSERT_NE(parsed.node, nullptr);

  auto backend = std::make_shared<mobilebridge::SimulatedBackend>();
  mobilebridge::setBackend(backend);
  am_device* handle = backend->addDevice("nul-device");
  backend->setDomain(handle, "com.apple.mobile.iTunes", parsed.node);
  backend->attach(handle);
  _mobile_t record{};
  record.device = handle;

  // The device's tree reads the same texts.
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  ASSERT_EQ(AMDeviceStartSession(handle), 0);
  std::unique_ptr<IPod> device(new IPod(&record, IIPod::DEVICE_TYPE_MOBILE));
  loadIPhoneInfo(&record, device.get());
  AMDeviceStopSession(handle);
  AMDeviceDisconnect(handle);
  const QMap<QString, DeviceInfos> tree = device->getAllDeviceInfos();
  EXPECT_EQ(tree.value(QString::fromUtf8("Name\xc3\xa9")).value, QStringLiteral("x"));
  EXPECT_EQ(tree.value(QStringLiteral("Inner")).children.value(QStringLiteral("Version")).value, QStringLiteral("10"));

  int size = 0;
  char* xml = getplistfromDevice(&record, &size);
  device.reset();
  mobilebridge::setBackend(nullptr);
  ASSERT_NE(xml, nullptr);
  const std::string text(xml);
  freexmldata(xml);
  EXPECT_EQ(size, static_cast<int>(text.size()) + 1);
  EXPECT_NE(text.find("<key>Name\xc3\xa9</key>\n\t<string>x</string>"), std::string::npos) << text;
  EXPECT_NE(text.find("<key>Version</key>\n\t\t<string>10</string>"), std::string::npos) << text;
  EXPECT_NE(text.find("<integer>7</integer>"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST(HostileInput, CopyByTextRefusesTreesTooDeepAndKeysTooLong) {
  auto nested = [](int depth) {
    plist_t top = plist_new_array();
    plist_t at = top;
    for (int i = 1; i < depth; ++i) {
      plist_t child = plist_new_array();
      plist_array_append_item(at, child);
      at = child;
    }
    plist_array_append_item(at, plist_new_string("leaf"));
    return top;
  };
  for (const int depth : {1, 10}) {
    CFTypeHolder tree(nested(depth));
    EXPECT_NE(CFTypeHolder(plistCopyByText(tree.refValue(), 10, 255)).refValue(), nullptr) << depth;
  }
  CFTypeHolder tooDeep(nested(11));
  EXPECT_EQ(plistCopyByText(tooDeep.refValue(), 10, 255), nullptr);

  CFTypeHolder keys(plist_new_dict());
  plist_dict_set_item(keys.refValue(), std::string(256, 'k').c_str(), plist_new_bool(1));
  EXPECT_EQ(plistCopyByText(keys.refValue(), 10, 255), nullptr);
  CFTypeHolder copy(plistCopyByText(keys.refValue(), 10, 256));
  ASSERT_NE(copy.refValue(), nullptr);
  EXPECT_NE(plist_dict_get_item(copy.refValue(), std::string(256, 'k').c_str()), nullptr);
  EXPECT_EQ(plistCopyByText(nullptr, 10, 255), nullptr);
}

// A message whose "Params" nests `depth` dictionaries under the key "Deeper",
// each with its own _PhysicalSize.
std::string deepMessage(size_t depth) {
  BinaryPlist b;
  const size_t deeper = b.text("Deeper");
  const size_t physical = b.text("_PhysicalSize");
  const size_t one = b.number(1024);
  size_t node = b.dict({{physical, one}});
  for (size_t i = 0; i < depth; ++i) node = b.dict({{physical, one}, {deeper, node}});
  return b.bytes(b.dict({{b.text("Params"), node}}));
}

TEST(HostileInput, MessagesNestedDeeplyAreReadToABoundedDepthAndAbsurdlyDeepOnesRefused) {
  const std::string bytes = deepMessage(1000);
  std::unique_ptr<IPod> device(mobileDevice());
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 1.0);
  EXPECT_EQ(device->getSize(QStringLiteral("Deeper"), QStringLiteral("Deeper"), 1), 1024u);

  // The same nesting as lockdown values: the tree stops at 64 levels.
  PlistOwner root(bytes);
  ASSERT_NE(root.node, nullptr);
  QMap<QString, DeviceInfos> tree;
  parseDictionary(root.node, tree);
  int levels = 0;
  for (const QMap<QString, DeviceInfos>* level = &tree; level->contains(QStringLiteral("Deeper")) ||
                                                       level->contains(QStringLiteral("Params"));) {
    const QString key = level->contains(QStringLiteral("Params")) ? QStringLiteral("Params") : QStringLiteral("Deeper");
    level = &level->find(key)->children;
    ++levels;
  }
  EXPECT_GT(levels, 10);
  EXPECT_LE(levels, 64);

  // Deeper than the gate allows: refused like a message that does not
  // parse, so the counters of the earlier message stay.
  const std::string tooDeep = deepMessage(120000);
  device->setAssetMetrics(reinterpret_cast<const unsigned char*>(tooDeep.data()), static_cast<int>(tooDeep.size()));
  EXPECT_EQ(device->getUsedTotalSpaceKB(), 1.0);
}

TEST(HostileInput, CodecTextNestedAbsurdlyDeepIsRefusedBeforeParsing) {
  // Hundreds of thousands of levels overflowed libplist's recursive parser.
  auto nested = [](int depth, const char* tag) {
    std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>FamilyID</key><integer>11</integer>"
                       "<key>Deep</key>";
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text + "</dict></plist>";
  };
  const std::string deep = nested(400000, "array");
  sysinfo_extended_t* refused = sysinfo_extended_parse_from_xml(deep.c_str());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->familyId, 0u);  // as for any text that does not parse
  EXPECT_EQ(refused->audioCodecs, nullptr);
  EXPECT_EQ(refused->videoCodecs, nullptr);
  std::free(refused);

  // A description of ordinary depth, empty containers included, still parses.
  const std::string shallow = nested(50, "array") + "<!-- <dict/> <array/> -->";
  sysinfo_extended_t* parsed = sysinfo_extended_parse_from_xml(shallow.c_str());
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->familyId, 11u);
  EXPECT_NE(parsed->audioCodecs, nullptr);  // the built-in dictionary
  plist_free(parsed->audioCodecs);
  plist_free(parsed->videoCodecs);
  std::free(parsed);


  // The closing tags hidden in comments, where libplist does not see them.
  std::string hidden = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>FamilyID</key><integer>11</integer>"
                       "<key>Deep</key>";
  for (int i = 0; i < 150000; ++i) hidden += "<array><!--</array>-->";  // 3.3 MB
  sysinfo_extended_t* hiddenRefused = sysinfo_extended_parse_from_xml(hidden.c_str());
  ASSERT_NE(hiddenRefused, nullptr);
  EXPECT_EQ(hiddenRefused->familyId, 0u);
  EXPECT_EQ(hiddenRefused->audioCodecs, nullptr);
  std::free(hiddenRefused);
}

// A backend whose installation proxy answers every receive with one more
// page of applications, still "BrowsingApplications", for ever.
class EndlessBrowseBackend : public mobilebridge::SimulatedBackend {
 public:
  explicit EndlessBrowseBackend(int appsPerReply) : m_appsPerReply(appsPerReply) {}
  int receiveMessage(uint32_t connection, plist_t* message, int* format) override {
    const int rc = SimulatedBackend::receiveMessage(connection, message, format);
    if (rc != kNoMessage || !message) return rc;
    const int reply = ++m_replies;
    plist_t list = plist_new_array();
    for (int i = 0; i < m_appsPerReply; ++i) {
      plist_t app = plist_new_dict();
      const std::string id = "com.example." + std::to_string(reply) + "." + std::to_string(i);
      plist_dict_set_item(app, "CFBundleIdentifier", plist_new_string(id.c_str()));
      plist_array_append_item(list, app);
    }
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Status", plist_new_string("BrowsingApplications"));
    plist_dict_set_item(dict, "CurrentList", list);
    *message = dict;
    if (format) *format = kCFPropertyListBinaryFormat_v1_0;
    return 0;
  }
  int replies() const { return m_replies.load(); }

 private:
  const int m_appsPerReply;
  std::atomic<int> m_replies{0};
};

TEST(HostileInput, BrowseExchangeThatNeverEndsStopsWithBoundedApplications) {
  struct Case {
    int appsPerReply;
    int expectedApps;
  };
  for (const Case c : {Case{1, 4096}, Case{20, 65536}}) {
    testsupport::LogCapture log;
    auto backend = std::make_shared<EndlessBrowseBackend>(c.appsPerReply);
    mobilebridge::setBackend(backend);
    am_device* handle = backend->addDevice("endless");
    backend->attach(handle);
    ASSERT_EQ(AMDeviceConnect(handle), 0);
    ASSERT_EQ(AMDeviceStartSession(handle), 0);
    _mobile_t record{};
    record.device = handle;
    std::unique_ptr<IPod> device(new IPod(&record, IIPod::DEVICE_TYPE_MOBILE));
    loadIPhoneInfo(&record, device.get());
    EXPECT_EQ(backend->replies(), 4096) << c.appsPerReply;
    EXPECT_EQ(device->getAllAppInfos().size(), c.expectedApps) << c.appsPerReply;
    // Cut either way, and said so.
    EXPECT_TRUE(device->isAppListCut());
    EXPECT_EQ(log.count("the application list was cut: the device was still listing after 4096 replies"), 1u);
    EXPECT_EQ(log.count("the application list was cut at 65536 applications: 16384 more were left out"),
              c.expectedApps == 65536 ? 1u : 0u);
    // The exchange's connection is closed all the same.
    EXPECT_EQ(backend->openConnections(handle, "com.apple.mobile.installation_proxy"), 0);
    device.reset();
    mobilebridge::setBackend(nullptr);
  }
}

TEST(HostileInput, FilesClaimingEnormousSizesAreNotAllocatedFor) {
  auto backend = std::make_shared<mobilebridge::SimulatedBackend>();
  mobilebridge::setBackend(backend);
  am_device* handle = backend->addDevice("files");
  backend->attach(handle);
  backend->addFile(handle, "/f", "JPEGDATA");
  _mobile_t record{};
  record.device = handle;
  record.afcHandle = backend->openFileService(handle);
  struct Case {
    const char* claim;
    unsigned long expected;
  };
  // Up to 512 MiB a claim is believed and the read is short; beyond, nothing
  // is read.
  for (const Case c : {Case{"104857600", 8}, Case{"536870912", 8}, Case{"536870913", 0}, Case{"1099511627776", 0},
                       Case{"9223372036854775808", 0}, Case{"18446744073709551615", 0}}) {
    backend->setFileInfo(handle, "/f", {{"st_size", c.claim}});
    testsupport::LogCapture log;
    char* buffer = reinterpret_cast<char*>(0x1);
    unsigned long size = 0;
    readFileMobile(&record, "/f", &buffer, &size);
    EXPECT_EQ(size, c.expected) << c.claim;
    if (c.expected) {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(std::memcmp(buffer, "JPEGDATA", 8), 0) << c.claim;
      std::free(buffer);
    } else {
      EXPECT_EQ(buffer, nullptr) << c.claim;
      EXPECT_TRUE(log.contains("zephlin", 0, "image file read failed!\n")) << c.claim;
    }
    EXPECT_FALSE(backend->isOpen(handle, "/f")) << c.claim;
  }
  mobilebridge::setBackend(nullptr);
}

std::string fileText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

TEST(HostileInput, PageListOf251PagesIsReadWithinTheBuffer) {
  auto transport = std::make_shared<scsitest::FakeScsiTransport>();
  auto device = transport->addDevice("sdx", "/media/u/IPOD");
  // 251 pages of 251 bytes, listed in an order unlike their codes; 0xC0 is
  // the list itself.
  std::string text;
  for (int i = 0; text.size() < 251 * 251; ++i) text += "<key>k" + std::to_string(i) + "</key>";
  text.resize(251 * 251);
  std::string list;
  transport->withDevice(device, [&](scsitest::FakeDevice& d) {
    for (int code = 0xFF, piece = 0; piece < 251; --code) {
      if (code == 0xC0) continue;
      d.pages[static_cast<unsigned char>(code)] =
          scsitest::makePage(static_cast<unsigned char>(code), text.substr(251 * piece++, 251));
      list.push_back(static_cast<char>(code));
    }
    d.pages[0xC0] = scsitest::makePage(0xC0, list);
    return 0;
  });
  ASSERT_EQ(list.size(), 251u);
  setScsiTransport(transport);

  char* path = GetiPodInfoPlistByVolume("/media/u/IPOD");
  ASSERT_NE(path, nullptr);
  const std::string read = fileText(path);
  EXPECT_EQ(read.size(), text.size());
  EXPECT_TRUE(read == text);
  ::unlink(path);
  freexmldata(path);
  EXPECT_EQ(transport->withDevice(device, [](scsitest::FakeDevice& d) { return d.commands.size(); }), 252u);

  // A list that claims 255 codes, more than the page can hold, reads the 251
  // that arrived.
  transport->withDevice(device, [](scsitest::FakeDevice& d) {
    d.pages[0xC0][3] = 255;
    d.commands.clear();
    return 0;
  });
  path = GetiPodInfoPlistByVolume("/media/u/IPOD");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(fileText(path).size(), 251u * 251u);
  ::unlink(path);
  freexmldata(path);
  EXPECT_EQ(transport->withDevice(device, [](scsitest::FakeDevice& d) { return d.commands.size(); }), 252u);
  setScsiTransport(nullptr);
}

}  // namespace
