// SPDX-License-Identifier: LGPL-2.1-or-later
// Lockdown information, installed applications, the iTunes domain as XML
// and the identifier helpers, on the simulated backend.
#include "mobile_fixture.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using mobiletest::BridgeTest;
using mobiletest::plist;

namespace {

// Drives the lockdown readers against a scripted device and checks both what reaches the IPod
// object and which bridge calls were made. A test queues domain values and browse replies on the
// handle, runs loadIPhoneInfo, getplistfromDevice or an identifier helper, then compares the
// results with the backend's call log. The fixture leaves the device connected and in a session,
// because loadIPhoneInfo expects both, while getplistfromDevice opens and closes its own. The log
// also holds the fixture's calls, so tests that compare exact sequences clear it just before the
// call they examine.
const char* const kInstallationProxy = "com.apple.mobile.installation_proxy";

// Builds one element of an application list. The extra text is pasted in unescaped after the
// identifier, so it has to be complete key and value pairs in XML.
std::string app(const std::string& identifier, const std::string& extra = std::string()) {
  return "<dict><key>CFBundleIdentifier</key><string>" + identifier + "</string>" + extra + "</dict>";
}

// An empty argument leaves its key out altogether: reply("Complete", "") has no CurrentList entry
// at all, which is a different case from an empty array.
std::string reply(const std::string& status, const std::string& list) {
  std::string body = "<plist><dict>";
  if (!status.empty()) body += "<key>Status</key><string>" + status + "</string>";
  if (!list.empty()) body += "<key>CurrentList</key><array>" + list + "</array>";
  return body + "</dict></plist>";
}

// The IPod object is built on the address of the record, so the record has to outlive it.
// Declaring the record first and resetting the object in TearDown both keep that order.
class LockdownTest : public BridgeTest {
 protected:
  // The base class goes first because sessionDevice already scripts the simulated backend. The
  // default domain gets two entries: Shared, which later domains can override, and DeviceName,
  // which they leave alone.
  void SetUp() override {
    BridgeTest::SetUp();
    handle = sessionDevice("udid-1", "<key>Shared</key><string>default</string><key>DeviceName</key><string>P</string>");
    record.device = handle;
    device = std::make_unique<IPod>(&record, IIPod::DEVICE_TYPE_MOBILE);
  }
  // Releases the device object while the backend is still installed, before the base class tears
  // it down.
  void TearDown() override {
    device.reset();
    BridgeTest::TearDown();
  }

  // Lists the domains asked for, in call order. The detail of a whole-domain read is the domain
  // name, so the default domain shows up as an empty string.
  std::vector<std::string> copyValueDetails() const {
    std::vector<std::string> out;
    for (const auto& c : sim->calls())
      if (c.operation == "AMDeviceCopyValue") out.push_back(c.detail);
    return out;
  }

  am_device* handle = nullptr;
  _mobile_t record{};
  std::unique_ptr<IPod> device;
};

// Three domains deliver Shared: the default one, then disk usage, then battery. Each later read
// overwrites the entry, so "default" becomes "disk" and ends as "battery". A domain whose value is
// plain text adds nothing and does not stop the domains after it from being read.
TEST_F(LockdownTest, DomainsAreReadInOrderAndTheLastOneWins) {
  sim->setDomainXml(handle, "com.apple.disk_usage",
                    "<plist><dict><key>Shared</key><string>disk</string><key>TotalDiskCapacity</key>"
                    "<integer>64</integer></dict></plist>");
  sim->setDomainXml(handle, "com.apple.mobile.battery",
                    "<plist><dict><key>Shared</key><string>battery</string></dict></plist>");
  sim->setDomainXml(handle, "com.apple.xcode.developerdomain", "<plist><string>not a dictionary</string></plist>");
  // Drops the connect and session start made by the fixture; the zero count at the end of the test
  // would otherwise see them.
  sim->clearCalls();

  loadIPhoneInfo(&record, device.get());
  const auto infos = device->getAllDeviceInfos();
  EXPECT_EQ(infos["Shared"].value, "battery");
  EXPECT_EQ(infos["TotalDiskCapacity"].value, "64");
  EXPECT_EQ(infos["DeviceName"].value, "P");
  EXPECT_FALSE(infos.contains("com.apple.mobile.battery"));  // entries are not keyed by domain
  // The exact order matters because it decides which domain wins a shared key. The wireless domain
  // is asked for twice, and domains without a scripted value are still asked for.
  EXPECT_EQ(copyValueDetails(),
            (std::vector<std::string>{"", "com.apple.disk_usage", "com.apple.mobile.iTunes",
                                      "com.apple.mobile.wireless_lockdown", "com.apple.mobile.sync_data_class",
                                      "com.apple.international", "com.apple.mobile.internal",
                                      "com.apple.mobile.wireless_lockdown", "com.apple.mobile.battery",
                                      "com.apple.xcode.developerdomain", "com.apple.mobile.software_behavior"}));
  // loadIPhoneInfo neither connects nor manages the session.
  EXPECT_EQ(sim->count("AMDeviceConnect") + sim->count("AMDeviceStartSession") + sim->count("AMDeviceDisconnect"), 0u);
}

// A second read merges into what the object already holds. The new default domain has only
// DeviceName, so that entry changes from P to Q while Shared survives from the first read.
TEST_F(LockdownTest, ReadingAgainKeepsKeysThatAreNoLongerDelivered) {
  loadIPhoneInfo(&record, device.get());
  sim->setDomainXml(handle, "", "<plist><dict><key>DeviceName</key><string>Q</string></dict></plist>");
  loadIPhoneInfo(&record, device.get());
  const auto infos = device->getAllDeviceInfos();
  EXPECT_EQ(infos["DeviceName"].value, "Q");
  EXPECT_EQ(infos["Shared"].value, "default");
}

TEST_F(LockdownTest, AValueOfTheWrongTypeOrOutOfRangeReadsAsAbsent) {
  sim->setDomainXml(handle, "",
                    "<plist><dict><key>DeviceName</key><dict><key>x</key><string>y</string></dict>"
                    "<key>ProductType</key><array><string>iPhone6,1</string></array>"
                    "<key>SerialNumber</key><dict/>"
                    "<key>DeviceEnclosureColor</key><real>1e300</real>"
                    "<key>ProductVersion</key><string>ProductVersion</string>"
                    "<key>ModelNumber</key><string>MD297</string></dict></plist>");
  loadIPhoneInfo(&record, device.get());
  // Never the key's own name, never a clamped number.
  EXPECT_EQ(device->getName(), QString());
  EXPECT_EQ(device->getProductType(), QString());
  EXPECT_EQ(device->getSerialNum(), QString());
  EXPECT_EQ(device->getDeviceColor(), QString());
  EXPECT_EQ(device->getSoftwareVersion(), QString());
  EXPECT_EQ(device->getModelNum(), "MD297");
  // The tree itself keeps what the device sent, as the converters store it.
  EXPECT_TRUE(device->getAllDeviceInfos()["DeviceName"].children.contains("x"));
}

TEST_F(LockdownTest, BrowseSendsTheRequestAndFollowsTheStatus) {
  sim->addBrowseReplyXml(handle, reply("BrowsingApplications", app("com.a") + app("com.b")));
  sim->addBrowseReplyXml(handle, reply("BrowsingApplications", ""));  // no list: the next reply is awaited
  sim->addBrowseReplyXml(handle, reply("Complete", app("com.c")));
  sim->addBrowseReplyXml(handle, reply("Complete", app("com.never")));

  loadIPhoneInfo(&record, device.get());
  const auto apps = device->getAllAppInfos();
  EXPECT_EQ(QStringList(apps.keys()), (QStringList{"com.a", "com.b", "com.c"}));
  EXPECT_EQ(sim->count("AMDServiceConnectionReceiveMessage"), 3u);
  EXPECT_FALSE(device->isAppListCut()) << "a listing that ended whole";

  CFTypeHolder request(sim->copyLastRequest(handle));
  const CFTypeAccess access(request.refValue());
  EXPECT_EQ(access.dictKey("Command").string(), "Browse");
  const CFTypeAccess attributes = access.dictKey("ClientOptions").dictKey("ReturnAttributes");
  QStringList names;
  for (int i = 0; i < attributes.arraySize(); ++i) names << attributes.arrayAt(i).string();
  EXPECT_EQ(names, (QStringList{"CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName", "Container",
                                "GroupContainers", "EnvironmentVariables"}));
  // The secure start is used, and the connection is closed at the end.
  EXPECT_EQ(sim->count("AMDeviceSecureStartService"), 1u);
  EXPECT_EQ(sim->openConnections(handle, kInstallationProxy), 0);
  const auto calls = sim->calls();
  EXPECT_EQ(calls.back().operation, "AMDServiceConnectionInvalidate");
  EXPECT_EQ(calls.back().detail, kInstallationProxy);
}

// One reply carries seven dictionaries that end up as six records, since com.dup occurs twice. The
// map is keyed by bundle identifier, which decides what happens to repeated and missing
// identifiers. The last two applications pair equal texts with texts of the same length that
// differ, so a value reused on length alone would show up as a wrong field.
TEST_F(LockdownTest, ApplicationRecordsTakeTheirAttributes) {
  sim->addBrowseReplyXml(
      handle,
      reply("Complete",
            app("com.full",
                "<key>CFBundleName</key><string>Full</string><key>CFBundleDisplayName</key><string>Full App</string>"
                "<key>Container</key><string>/var/c</string>"
                "<key>EnvironmentVariables</key><dict><key>HOME</key><string>/var/h</string>"
                "<key>CFFIXED_USER_HOME</key><string>/var/f</string><key>PATH</key><string>/bin</string></dict>"
                "<key>GroupContainers</key><dict><key>group.a</key><string>/var/g</string>"
                "<key>group.empty</key><string></string><key>group.number</key><integer>3</integer></dict>") +
                app("com.bare") + app("com.dup", "<key>CFBundleName</key><string>first</string>") +
                app("com.dup", "<key>CFBundleName</key><string>second</string>") +
                "<dict><key>CFBundleName</key><string>anonymous</string></dict>" +
                // Texts a device repeats (the container as HOME, the name as
                // the display name) beside texts of the same length that differ.
                app("com.same",
                    "<key>CFBundleName</key><string>Same</string><key>CFBundleDisplayName</key><string>Same</string>"
                    "<key>Container</key><string>/var/s1</string>"
                    "<key>EnvironmentVariables</key><dict><key>HOME</key><string>/var/s1</string>"
                    "<key>CFFIXED_USER_HOME</key><string>/var/s2</string><key>TMPDIR</key><string>/var/s1/tmp</string>"
                    "</dict>") +
                app("com.near", "<key>CFBundleName</key><string>Near</string><key>CFBundleDisplayName</key>"
                                "<string>Neat</string><key>Container</key><string>/var/n</string>"
                                "<key>EnvironmentVariables</key><string>/var/n</string>")));

  loadIPhoneInfo(&record, device.get());
  const auto apps = device->getAllAppInfos();
  const AppInfos full = apps["com.full"];
  EXPECT_EQ(full.bundleIdentifier, "com.full");
  EXPECT_EQ(full.bundleName, "Full");
  EXPECT_EQ(full.displayName, "Full App");
  EXPECT_EQ(full.container, "/var/c");
  const QMap<QString, QString> environment{{"CFFIXED_USER_HOME", "/var/f"}, {"HOME", "/var/h"}, {"TMPDIR", ""}};
  EXPECT_EQ(full.environment, environment);  // missing TMPDIR is empty; PATH is not kept
  // Only groups with a non-empty text are kept: the empty string and the integer are both dropped.
  EXPECT_EQ(full.groupContainers, (QMap<QString, QString>{{"group.a", "/var/g"}}));

  // Without any EnvironmentVariables entry the map stays empty. This differs from com.near below,
  // where the entry exists with the wrong type and yields three empty variables.
  EXPECT_TRUE(apps["com.bare"].environment.isEmpty());
  EXPECT_TRUE(apps["com.bare"].bundleName.isEmpty());
  // The later of two records with the same identifier replaces the earlier one.
  EXPECT_EQ(apps["com.dup"].bundleName, "second");
  // A dictionary without an identifier is still stored, under the empty key.
  EXPECT_EQ(apps[""].bundleName, "anonymous");

  const AppInfos same = apps["com.same"];
  EXPECT_EQ(same.displayName, "Same");
  // HOME equals the container, while CFFIXED_USER_HOME differs from it only in the last character
  // and TMPDIR merely starts with it. Each has to come back as its own text.
  EXPECT_EQ(same.environment, (QMap<QString, QString>{{"CFFIXED_USER_HOME", "/var/s2"}, {"HOME", "/var/s1"},
                                                      {"TMPDIR", "/var/s1/tmp"}}));
  const AppInfos near = apps["com.near"];
  EXPECT_EQ(near.displayName, "Neat");
  // Variables that are not a dictionary are each missing.
  EXPECT_EQ(near.environment, (QMap<QString, QString>{{"CFFIXED_USER_HOME", ""}, {"HOME", ""}, {"TMPDIR", ""}}));
}

// A malformed or failing exchange has to stop, keep the applications received so far and close the
// connection. Where an application x is queued after the odd reply, its absence from the result
// shows that the exchange stopped there.
TEST_F(LockdownTest, UnexpectedRepliesEndTheExchangeQuietly) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    QStringList expected;
  };
  std::string tooDeep;  // nested past the parsing gate's depth
  for (int i = 0; i < 1100; ++i) tooDeep += "<array>";
  for (int i = 0; i < 1100; ++i) tooDeep += "</array>";
  // The list of a reply is used even when its status ends the exchange, which is why the cases
  // with a numeric, missing or error status still expect a. Elements that are not dictionaries
  // count as applications without an identifier: the string and the integer both land on the empty
  // key, leaving one entry.
  const std::vector<Case> cases = {
      {"no replies", {}, {}},
      {"reply not a dictionary", {"<plist><string>Complete</string></plist>", reply("Complete", app("x"))}, {}},
      {"status not a string",
       {"<plist><dict><key>Status</key><integer>1</integer><key>CurrentList</key><array>" + app("a") +
            "</array></dict></plist>",
        reply("Complete", app("x"))},
       {"a"}},
      {"list not an array",
       {"<plist><dict><key>Status</key><string>Complete</string><key>CurrentList</key><string>a</string></dict></plist>"},
       {}},
      {"elements not dictionaries",
       {reply("Complete", "<string>com.s</string><integer>1</integer>")},
       {""}},
      {"no status", {reply("", app("a")), reply("Complete", app("x"))}, {"a"}},
      {"error status", {reply("Error", app("a")), reply("Complete", app("x"))}, {"a"}},
      {"receive fails midway", {reply("BrowsingApplications", app("a"))}, {"a"}},
      // Refused as the device channel refuses it: the exchange ends as after
      // a failed receive.
      {"reply the gate refuses", {reply("BrowsingApplications", app("a")), reply("Complete", app("b") + tooDeep)}, {"a"}},
  };
  for (const Case& c : cases) {
    // A new device for each case keeps replies left unread by one case from being received in the
    // next.
    am_device* h = sessionDevice(c.name);
    _mobile_t r{};
    r.device = h;
    IPod target(&r, IIPod::DEVICE_TYPE_MOBILE);
    // Queuing has to succeed even for the reply that is nested too deeply, so that its refusal
    // happens on receiving.
    for (const auto& xml : c.replies) ASSERT_TRUE(sim->addBrowseReplyXml(h, xml)) << c.name;
    loadIPhoneInfo(&r, &target);
    EXPECT_EQ(QStringList(target.getAllAppInfos().keys()), c.expected) << c.name;
    EXPECT_EQ(sim->openConnections(h, kInstallationProxy), 0) << c.name;
  }
}

// The first load stores com.a. In the second the service start fails, so no request is sent and
// the stored applications stay, while the lockdown values are still refreshed.
TEST_F(LockdownTest, ServiceThatDoesNotStartLeavesTheApplicationsAsTheyWere) {
  sim->addBrowseReplyXml(handle, reply("Complete", app("com.a")));
  loadIPhoneInfo(&record, device.get());
  // The literal does not fit a signed int, so the cast is needed to pass it; the result is a
  // negative, non-zero code.
  sim->setServiceResult(handle, kInstallationProxy, static_cast<int>(0xE8000022));
  sim->setDomainXml(handle, "", "<plist><dict><key>DeviceName</key><string>R</string></dict></plist>");
  // The first load sent a browse request, which would otherwise be counted below.
  sim->clearCalls();
  loadIPhoneInfo(&record, device.get());
  EXPECT_EQ(QStringList(device->getAllAppInfos().keys()), QStringList{"com.a"});
  EXPECT_EQ(device->getName(), "R");  // the lockdown values were still read
  EXPECT_EQ(sim->count("AMDServiceConnectionSendMessage"), 0u);
}

// A reply is waiting, so an empty result together with zero receives shows that the failed send
// ended the exchange before anything was read.
TEST_F(LockdownTest, SendFailureClosesTheConnectionWithoutReceiving) {
  sim->addBrowseReplyXml(handle, reply("Complete", app("com.a")));
  sim->setResult(handle, "AMDServiceConnectionSendMessage", static_cast<int>(0xE8000013));
  loadIPhoneInfo(&record, device.get());
  EXPECT_TRUE(device->getAllAppInfos().isEmpty());
  EXPECT_EQ(sim->count("AMDServiceConnectionReceiveMessage"), 0u);
  EXPECT_EQ(sim->openConnections(handle, kInstallationProxy), 0);
}

// Covers a missing record, a missing device object and a record whose handle is null.
TEST_F(LockdownTest, NullArgumentsDoNothing) {
  loadIPhoneInfo(nullptr, device.get());
  loadIPhoneInfo(&record, nullptr);
  _mobile_t empty{};
  loadIPhoneInfo(&empty, device.get());
  EXPECT_EQ(sim->calls().size(), 2u);  // the fixture's connect and session start only
  EXPECT_TRUE(device->getAllDeviceInfos().isEmpty());
}

TEST_F(LockdownTest, ITunesDomainAsXmlEndsAtTheClosingTag) {
  sim->setDomainXml(handle, "com.apple.mobile.iTunes",
                    "<plist><dict><key>MinITunesVersion</key><string>10.5</string></dict></plist>");
  AMDeviceDisconnect(handle);  // getplistfromDevice connects itself
  sim->clearCalls();
  // A value that no real length can have, so the later comparison fails if the size is not
  // written.
  int size = -7;
  char* xml = getplistfromDevice(&record, &size);
  ASSERT_NE(xml, nullptr);
  // Copied before the buffer is released, because the comparisons below still need the text.
  const std::string text(xml);
  freexmldata(xml);

  CFTypeHolder domain(sim->copyDomain(handle, "com.apple.mobile.iTunes"));
  char* full = nullptr;
  uint32_t length = 0;
  plist_to_xml(domain.refValue(), &full, &length);
  const std::string expected(full, length);
  plist_to_xml_free(full);
  ASSERT_EQ(expected.substr(expected.size() - 9), "</plist>\n");  // the serialiser's final line break
  // The closing tag is eight characters and the line break the ninth, so dropping one character
  // leaves the text ending exactly at the tag.
  EXPECT_EQ(text, expected.substr(0, expected.size() - 1));
  // The reported size includes the terminating zero, hence one more than the text length.
  EXPECT_EQ(size, static_cast<int>(text.size()) + 1);
  EXPECT_EQ(sim->operations("udid-1"),
            (std::vector<std::string>{"AMDeviceConnect", "AMDeviceStartSession", "AMDeviceCopyValue",
                                      "AMDeviceStopSession", "AMDeviceDisconnect"}));
}

// Whatever goes wrong, the result is null, the caller's size keeps its value, and only what was
// opened is closed: a failed connect is followed by nothing, a failed session start by a
// disconnect alone.
TEST_F(LockdownTest, ITunesDomainFailuresGiveNullAndLeaveTheSize) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::vector<std::string> expectedCalls;
  };
  const std::vector<std::string> full = {"AMDeviceConnect", "AMDeviceStartSession", "AMDeviceCopyValue",
                                         "AMDeviceStopSession", "AMDeviceDisconnect"};
  // The order matters: the last case leaves a value in the domain, so the case that needs the
  // domain to be missing has to come before it.
  const std::vector<Case> cases = {
      {"connect fails", [&] { sim->setResult(handle, "AMDeviceConnect", 1); }, {"AMDeviceConnect"}},
      {"session fails",
       [&] { sim->setResult(handle, "AMDeviceStartSession", 1); },
       {"AMDeviceConnect", "AMDeviceStartSession", "AMDeviceDisconnect"}},
      {"domain missing", [&] {}, full},
      {"domain not a dictionary",
       [&] { sim->setDomainXml(handle, "com.apple.mobile.iTunes", "<plist><array/></plist>"); },
       full},
  };
  for (const Case& c : cases) {
    // Results set by an earlier case stay in force until cleared; a leftover connect failure would
    // keep the next case from reaching its own step.
    sim->clearResult(handle, "AMDeviceConnect");
    sim->clearResult(handle, "AMDeviceStartSession");
    c.script();
    sim->clearCalls();
    int size = 42;
    EXPECT_EQ(getplistfromDevice(&record, &size), nullptr) << c.name;
    EXPECT_EQ(size, 42) << c.name;
    EXPECT_EQ(sim->operations(), c.expectedCalls) << c.name;
  }
  EXPECT_EQ(getplistfromDevice(nullptr, nullptr), nullptr);
}

TEST_F(LockdownTest, IdentifierHelpers) {
  char buffer[1024];
  // With no zero byte in the buffer beforehand, the string comparison only holds if the helper
  // writes the terminator too.
  std::memset(buffer, 'x', sizeof buffer);
  getIdentifier(handle, buffer);
  EXPECT_STREQ(buffer, "udid-1");

  char untouched[8] = "keep";
  getIdentifier(nullptr, untouched);
  EXPECT_STREQ(untouched, "keep");
  getIdentifier(handle, nullptr);

  char viaRecord[1024] = {0};
  // Returns 1 when the identifier was written and 0 otherwise. In the failing cases below the
  // buffer keeps its old text.
  EXPECT_EQ(getIdentifierbymobile(&record, viaRecord), 1);
  EXPECT_STREQ(viaRecord, "udid-1");
  _mobile_t noDevice{};
  char other[1024] = "keep";
  EXPECT_EQ(getIdentifierbymobile(&noDevice, other), 0);
  EXPECT_STREQ(other, "keep");
  EXPECT_EQ(getIdentifierbymobile(nullptr, other), 0);
  EXPECT_EQ(getIdentifierbymobile(&record, nullptr), 0);

  // An identifier that would not fit the 1,024-byte buffer is not written.
  am_device* longOne = sim->addDevice(std::string(1024, 'L'));
  char bounded[1024] = "keep";
  // 1,024 characters plus the terminator need 1,025 bytes, one more than the buffer has.
  getIdentifier(longOne, bounded);
  EXPECT_STREQ(bounded, "keep");
  _mobile_t longRecord{};
  longRecord.device = longOne;
  EXPECT_EQ(getIdentifierbymobile(&longRecord, bounded), 0);
  // The longest identifier that fits: 1,023 characters plus the terminator fill the 1,024 bytes
  // exactly.
  am_device* fits = sim->addDevice(std::string(1023, 'F'));
  getIdentifier(fits, bounded);
  EXPECT_EQ(std::strlen(bounded), 1023u);
}

// One thread keeps reading the information while another reloads it 20 times. The new entries have
// to appear in one step, so a reader sees either the empty map from before the first load or the
// full one.
TEST_F(LockdownTest, ReadersSeeWholeTreesWhileTheDeviceIsRead) {
  std::string many;
  for (int i = 0; i < 200; ++i) many += "<key>k" + std::to_string(i) + "</key><integer>" + std::to_string(i) + "</integer>";
  sim->setDomainXml(handle, "com.apple.mobile.battery", "<plist><dict>" + many + "</dict></plist>");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto infos = device->getAllDeviceInfos();
      const int n = infos.size();
      // The 200 battery entries plus Shared and DeviceName make 202. Any other count would mean a
      // map that was seen while being filled.
      EXPECT_TRUE(n == 0 || n == 202) << n;
      (void)device->getName();
    }
  });
  for (int i = 0; i < 20; ++i) loadIPhoneInfo(&record, device.get());
  // Has to be set before the join, since the reader loops until it sees the flag.
  done.store(true);
  reader.join();
  EXPECT_EQ(device->getAllDeviceInfos().size(), 202);
}

}  // namespace
