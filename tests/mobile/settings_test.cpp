// SPDX-License-Identifier: LGPL-2.1-or-later
// Device settings over the lockdown service, and the device object's rename
// and backup-encryption operations, on the simulated backend.
#include "mobile_fixture.h"

#include <functional>

using mobiletest::BridgeTest;

namespace {

// Checks the functions that read and change device settings through lockdown, directly on a record
// and through the IPod object. Tests script a domain or make one bridge call fail, then compare
// the returned value, the log lines and the recorded calls. The device starts attached but not
// connected, since the functions under test open and close their own connections. A result set on
// an operation stays until cleared, so loops over failures clear it before the next case.
const char* const kTethered = "com.apple.mobile.tethered_sync";
const char* const kDataSync = "com.apple.mobile.data_sync";
// The failure code used throughout. It is cast because the literal exceeds a signed int; the tests
// rely only on it not being zero.
constexpr int kFailure = static_cast<int>(0xE8000013);

// Holds one attached device and a record pointing at it. No connection is opened here, so the call
// log contains only what a test causes and opens can be matched with closes.
class SettingsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    handle = sim->addDevice("udid-1");
    sim->setDomainXml(handle, "", "<plist><dict><key>DeviceName</key><string>Old</string></dict></plist>");
    sim->attach(handle);
    record.device = handle;
  }

  // Replaces the whole domain, so a value set by an earlier case is gone. The XML is inserted as
  // it stands.
  void setContacts(const char* domain, const std::string& valueXml) {
    sim->setDomainXml(handle, domain, "<plist><dict><key>Contacts</key>" + valueXml + "</dict></plist>");
  }

  // Counts only calls that returned 0. A connect or session start that failed opened nothing and
  // needs no matching close.
  size_t succeeded(const std::string& operation) const {
    size_t n = 0;
    for (const auto& c : sim->calls())
      if (c.operation == operation && c.result == 0) ++n;
    return n;
  }

  // Every connection and session that was opened was closed again.
  void expectBalanced(const std::string& what, bool sessionsStopped = true) {
    // Compares totals since the log was last cleared, so one call can cover a whole loop of cases.
    EXPECT_EQ(succeeded("AMDeviceConnect"), sim->count("AMDeviceDisconnect")) << what;
    // Renaming lets the disconnect end its session, so its test passes false to skip this part.
    if (sessionsStopped) {
      EXPECT_EQ(succeeded("AMDeviceStartSession"), sim->count("AMDeviceStopSession")) << what;
    }
  }

  am_device* handle = nullptr;
  _mobile_t record{};
};

TEST_F(SettingsTest, RenameSetsTheDeviceName) {
  // The name contains a three-byte UTF-8 character, so the value read back also shows that the
  // text is stored as UTF-8.
  EXPECT_EQ(rename_device(&record, "New \xe2\x98\x83"), 0);
  CFTypeHolder domain(sim->copyDomain(handle, ""));
  EXPECT_EQ(CFTypeAccess(domain.refValue()).dictKey("DeviceName").string(), QString::fromUtf8("New \xe2\x98\x83"));
  // The session ends with the connection; it is not stopped first.
  EXPECT_EQ(sim->operations(), (std::vector<std::string>{"AMDeviceConnect", "AMDeviceStartSession",
                                                         "AMDeviceSetValue", "AMDeviceDisconnect"}));
  // The detail of a write is domain, colon, key. The default domain has an empty name, so the text
  // starts with the colon.
  EXPECT_EQ(sim->calls()[2].detail, ":DeviceName");
}

// Each of the three steps fails in turn. The call returns -1 and logs a message of its own for
// that step, and a connection that was opened is closed again.
TEST_F(SettingsTest, RenameFailuresAreLoggedAndDisconnected) {
  struct Case {
    const char* operation;
    const char* message;
  };
  for (const Case& c : {Case{"AMDeviceConnect", "Can not connect to device while renaming device"},
                        Case{"AMDeviceStartSession", "Can not start session while renaming device"},
                        Case{"AMDeviceSetValue", "can not rename device"}}) {
    sim->clearCalls();
    sim->setResult(handle, c.operation, kFailure);
    // Created inside the loop so that each case is checked against its own log lines only.
    testsupport::LogCapture log;
    EXPECT_EQ(rename_device(&record, "New"), -1) << c.operation;
    EXPECT_TRUE(log.contains("MOSEV", 2, c.message)) << c.operation;
    expectBalanced(c.operation, false);
    // The steps run in sequence, so a connect that kept failing would hide the session and write
    // cases that follow.
    sim->clearResult(handle, c.operation);
  }
  EXPECT_EQ(rename_device(nullptr, "New"), -1);
  EXPECT_EQ(rename_device(&record, nullptr), -1);
}

// A successful rename changes the device but not the name cached in the object; only the next open
// reads it back.
TEST_F(SettingsTest, DeviceRenameGoesThroughTheRecordAndKeepsTheOldName) {
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
  ASSERT_TRUE(device.open());
  EXPECT_EQ(device.getName(), "Old");
  EXPECT_TRUE(device.rename("New"));
  EXPECT_EQ(device.getName(), "Old");  // until the information is read again
  ASSERT_TRUE(device.open());
  EXPECT_EQ(device.getName(), "New");
  sim->setResult(handle, "AMDeviceStartSession", kFailure);
  EXPECT_FALSE(device.rename("Other"));

  // A disk device has no mobile record, so both operations report failure and the caller's flag
  // keeps its value.
  IPod disk(QString("/media/ipod"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_FALSE(disk.rename("x"));
  bool encrypted = true;
  EXPECT_FALSE(disk.checkBackupEncrypted(encrypted));
  EXPECT_TRUE(encrypted);
}

// The return value says whether the device could be asked, and the answer goes into the argument.
// A missing domain, a missing entry or a text therefore still returns true, with the answer false.
// Numbers count as true when they are not zero, so 2 gives true.
TEST_F(SettingsTest, BackupEncryptionAsTheDeviceReportsIt) {
  struct Case {
    const char* name;
    const char* domainXml;  // null: no backup domain
    bool expected;
  };
  const std::vector<Case> cases = {
      {"boolean true", "<dict><key>WillEncrypt</key><true/></dict>", true},
      {"boolean false", "<dict><key>WillEncrypt</key><false/></dict>", false},
      {"number 2", "<dict><key>WillEncrypt</key><integer>2</integer></dict>", true},
      {"number 0", "<dict><key>WillEncrypt</key><integer>0</integer></dict>", false},
      {"text", "<dict><key>WillEncrypt</key><string>yes</string></dict>", false},
      {"missing entry", "<dict><key>Other</key><true/></dict>", false},
      {"domain not a dictionary", "<array><true/></array>", false},
      {"no domain", nullptr, false},
  };
  for (const Case& c : cases) {
    if (c.domainXml)
      sim->setDomainXml(handle, "com.apple.mobile.backup", std::string("<plist>") + c.domainXml + "</plist>");
    else
      sim->setDomain(handle, "com.apple.mobile.backup", nullptr);
    IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
    // Starts as the opposite of the expected answer, so the case fails if the flag is not written.
    bool encrypted = !c.expected;
    sim->clearCalls();
    EXPECT_TRUE(device.checkBackupEncrypted(encrypted)) << c.name;
    EXPECT_EQ(encrypted, c.expected) << c.name;
    // The query disconnects before it connects, even though nothing is open here, and stops its
    // session before the final disconnect.
    EXPECT_EQ(sim->operations(),
              (std::vector<std::string>{"AMDeviceDisconnect", "AMDeviceConnect", "AMDeviceStartSession",
                                        "AMDeviceCopyValue", "AMDeviceStopSession", "AMDeviceDisconnect"}))
        << c.name;
  }
  EXPECT_FALSE(isiPhoneBackupEncrypted(nullptr));
}

// Unlike a missing entry, a failed connect or session start makes the query itself fail: it
// returns false and the flag stays true as set. No session was started in either case, so neither
// list contains a stop.
TEST_F(SettingsTest, BackupEncryptionQueryThatCannotConnectLeavesTheAnswer) {
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"AMDeviceConnect", {"AMDeviceDisconnect", "AMDeviceConnect"}},
      {"AMDeviceStartSession", {"AMDeviceDisconnect", "AMDeviceConnect", "AMDeviceStartSession", "AMDeviceDisconnect"}},
  };
  for (const auto& c : cases) {
    sim->clearCalls();
    sim->setResult(handle, c.first, kFailure);
    bool encrypted = true;
    EXPECT_FALSE(device.checkBackupEncrypted(encrypted)) << c.first;
    EXPECT_TRUE(encrypted) << c.first;
    EXPECT_EQ(sim->operations(), c.second) << c.first;
    sim->clearResult(handle, c.first);
  }
}

// Only a non-zero number under DisableTethered gives 1. Several cases share the result 0, and the
// log line tells them apart: one text when a number was read, another when there is no value, and
// none when the entry is absent or unusable. The large number is 2 to the power of 32, one past
// the unsigned 32-bit range; it is treated as unusable, not cut down to a 0 that would have been
// logged.
TEST_F(SettingsTest, TetheredContactSync) {
  struct Case {
    const char* name;
    const char* contactsXml;  // null: no value
    int expected;
    const char* logged;       // the line written, or null
  };
  const std::vector<Case> cases = {
      {"disabled", "<dict><key>DisableTethered</key><integer>1</integer></dict>", 1, "error: 0x4000\n"},
      {"enabled", "<dict><key>DisableTethered</key><integer>0</integer></dict>", 0, "error: 0x4000\n"},
      {"no entry", "<dict><key>Other</key><integer>1</integer></dict>", 0, nullptr},
      {"entry not a number", "<dict><key>DisableTethered</key><string>1</string></dict>", 0, nullptr},
      {"entry too large", "<dict><key>DisableTethered</key><integer>4294967296</integer></dict>", 0, nullptr},
      {"value not a dictionary", "<array><integer>1</integer></array>", 0, nullptr},
      {"no value", nullptr, 0, "error: 0x3000\n"},
  };
  for (const Case& c : cases) {
    if (c.contactsXml)
      setContacts(kTethered, c.contactsXml);
    else
      sim->setDomain(handle, kTethered, nullptr);
    testsupport::LogCapture log;
    EXPECT_EQ(isContactSyncBytethered(&record), c.expected) << c.name;
    // Other tags are filtered out, and the rest is compared as a complete list, so an additional
    // line fails the case too.
    std::vector<std::string> zephlinLines;
    for (const auto& line : log.lines())
      if (line.tag == "zephlin") zephlinLines.push_back(line.message);
    EXPECT_EQ(zephlinLines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.name;
  }
  expectBalanced("tethered queries");
  EXPECT_EQ(isContactSyncBytethered(nullptr), 0);
}

TEST_F(SettingsTest, TetheredContactSyncThatCannotConnect) {
  // The stored value would give 1, so a result of 0 can only come from the failed connection.
  setContacts(kTethered, "<dict><key>DisableTethered</key><integer>1</integer></dict>");
  for (const auto& c : {std::make_pair("AMDeviceConnect", "error: 0x1000\n"),
                        std::make_pair("AMDeviceStartSession", "error: 0x2000\n")}) {
    sim->setResult(handle, c.first, kFailure);
    testsupport::LogCapture log;
    EXPECT_EQ(isContactSyncBytethered(&record), 0) << c.first;
    EXPECT_TRUE(log.contains("zephlin", 0, c.second)) << c.first;
    sim->clearResult(handle, c.first);
  }
  expectBalanced("tethered failures");
}

// The function first queries the current state and writes only if syncing is disabled, using a
// second connection for the write. It returns 1 only after a successful write; 0 covers both
// nothing to do and a failure.
TEST_F(SettingsTest, EnablingTetheredSyncReplacesTheContactsValue) {
  setContacts(kTethered, "<dict><key>DisableTethered</key><integer>1</integer><key>Keep</key><true/></dict>");
  EXPECT_EQ(settetheredenable(&record), 1);
  CFTypeHolder domain(sim->copyDomain(handle, kTethered));
  const CFTypeAccess contacts = CFTypeAccess(domain.refValue()).dictKey("Contacts");
  std::vector<CFTypeAccess> keys;
  std::vector<CFTypeAccess> values;
  ASSERT_TRUE(contacts.keysAndValues(keys, values));
  // Contacts had two entries and now has one: the value is replaced as a whole, so Keep is lost.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].string(), "DisableTethered");
  // The entry is written as a number, not as a boolean, which the query above would not count as
  // one.
  EXPECT_EQ(values[0].type(), PLIST_UINT);
  EXPECT_EQ(isContactSyncBytethered(&record), 0);
  expectBalanced("enable");

  // Not disabled: nothing is written.
  sim->clearCalls();
  EXPECT_EQ(settetheredenable(&record), 0);
  EXPECT_EQ(sim->count("AMDeviceSetValue"), 0u);

  // Disabled, but the write fails.
  setContacts(kTethered, "<dict><key>DisableTethered</key><integer>1</integer></dict>");
  sim->setResult(handle, "AMDeviceSetValue", kFailure);
  EXPECT_EQ(settetheredenable(&record), 0);
  // Exactly one attempt: a failed write is not repeated.
  EXPECT_EQ(sim->count("AMDeviceSetValue"), 1u);
  sim->clearResult(handle, "AMDeviceSetValue");

  // Disabled, but the second session cannot start.
  sim->clearCalls();
  // The query takes five calls: connect, start, copy, stop, disconnect. The write's connect is the
  // sixth and its session start the seventh, found at index 6 of the log.
  sim->failCall(7, kFailure);  // the session start of the write
  EXPECT_EQ(settetheredenable(&record), 0);
  // Stops the test before index 6 is read from a log that is too short.
  ASSERT_GE(sim->calls().size(), 7u);
  EXPECT_EQ(sim->calls()[6].operation, "AMDeviceStartSession");
  EXPECT_EQ(sim->count("AMDeviceSetValue"), 0u);
  expectBalanced("enable failures");
  EXPECT_EQ(settetheredenable(nullptr), 0);
}

// The answer is 1 if either AccountNames or Sources holds the exact text iCloud, with capitals
// compared. Sources is still searched when AccountNames has no match or is not an array, and an
// element that is not text, such as the 3, is passed over.
TEST_F(SettingsTest, ICloudContactSync) {
  struct Case {
    const char* name;
    const char* contactsXml;  // null: no value
    int expected;
  };
  const std::vector<Case> cases = {
      {"account name", "<dict><key>AccountNames</key><array><string>iCloud</string></array></dict>", 1},
      {"only sources", "<dict><key>AccountNames</key><array><string>Gmail</string></array>"
                       "<key>Sources</key><array><integer>3</integer><string>iCloud</string></array></dict>", 1},
      {"other capitalisation", "<dict><key>AccountNames</key><array><string>icloud</string></array></dict>", 0},
      {"names not an array", "<dict><key>AccountNames</key><string>iCloud</string>"
                             "<key>Sources</key><array><string>iCloud</string></array></dict>", 1},
      {"empty arrays", "<dict><key>AccountNames</key><array/><key>Sources</key><array/></dict>", 0},
      {"no entries", "<dict/>", 0},
      {"value not a dictionary", "<array><string>iCloud</string></array>", 0},
      {"no value", nullptr, 0},
  };
  for (const Case& c : cases) {
    if (c.contactsXml)
      setContacts(kDataSync, c.contactsXml);
    else
      sim->setDomain(handle, kDataSync, nullptr);
    EXPECT_EQ(isContactSyncByiCloud(&record), c.expected) << c.name;
  }
  // Covers every case above, as the log is not cleared in between.
  expectBalanced("iCloud queries");
  for (const char* operation : {"AMDeviceConnect", "AMDeviceStartSession"}) {
    sim->setResult(handle, operation, kFailure);
    EXPECT_EQ(isContactSyncByiCloud(&record), 0) << operation;
    sim->clearResult(handle, operation);
  }
  expectBalanced("iCloud failures");
  EXPECT_EQ(isContactSyncByiCloud(nullptr), 0);
}

// The flags are handed back as stored, so 3 stays 3 and is not reduced to 1. A null record gives
// 0, and the empty log shows that the device is not asked.
TEST_F(SettingsTest, CapabilityFlagsAreTheRecordsOwn) {
  EXPECT_EQ(isSupportWiffSyncing(nullptr), 0);
  EXPECT_EQ(isSupportAirTraffic(nullptr), 0);
  EXPECT_EQ(isSupportWiffSyncing(&record), 0);
  EXPECT_EQ(isSupportAirTraffic(&record), 0);
  record.wifiSyncSupported = 1;
  record.airTrafficSupported = 3;
  EXPECT_EQ(isSupportWiffSyncing(&record), 1);
  EXPECT_EQ(isSupportAirTraffic(&record), 3);
  EXPECT_TRUE(sim->calls().empty());
}

}  // namespace
