// SPDX-License-Identifier: LGPL-2.1-or-later
// The device-information query through a fake SCSI transport: which pages it
// reads, what it writes, where, and how it fails.
#include "fake_scsi.h"
#include "std_capture.h"
#include "test_support.h"

#include <zephlin/zephlin.h>
#include <zephlin/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using scsitest::FakeDevice;
using scsitest::FakeScsiTransport;
using scsitest::QueryLog;

namespace {

// Hands a returned path string back to the library. Only the string is freed: the file it names
// stays, so tests unlink it themselves. unique_ptr does not call this for null.
struct FreeXml {
  void operator()(char* p) const { freexmldata(p); }
};
using PathPtr = std::unique_ptr<char, FreeXml>;

// Reads in binary so that comparisons are exact to the byte. A file that cannot be opened reads as
// an empty string, so tests check the path for null first.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const char* name) {
  return readAll(testsupport::dataFile(QString("sysinfo/") + name).toStdString());
}

// Gives each test an empty temporary directory through TMPDIR and a new fake transport, so files
// left by a query can be counted and no device is carried over. Both are process-wide settings,
// which TearDown puts back.
class InfoQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whether the variable was set is kept apart from its value, since TearDown must tell an unset
    // one from an empty one.
    if (const char* old = std::getenv("TMPDIR")) m_oldTmp = old, m_hadTmp = true;
    ::setenv("TMPDIR", m_tmp.path().toLocal8Bit().constData(), 1);
    transport = std::make_shared<FakeScsiTransport>();
    setScsiTransport(transport);
  }
  void TearDown() override {
    setScsiTransport(nullptr);
    if (m_hadTmp)
      ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  std::string tmpDir() const { return QDir(m_tmp.path()).absolutePath().toStdString(); }
  // Hidden and special files are listed too, so a leftover is seen whatever its name or kind.
  QStringList tmpFiles() const { return QDir(m_tmp.path()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

  // Queries the volume and gives the file's contents; fails the test when
  // no path comes back.
  std::string queryVolume(const char* volume) {
    PathPtr path(GetiPodInfoPlistByVolume(volume));
    EXPECT_NE(path, nullptr) << volume;
    if (!path) return std::string();
    const std::string text = readAll(path.get());
    ::unlink(path.get());
    return text;
  }

  std::shared_ptr<FakeScsiTransport> transport;

 private:
  testsupport::TempDir m_tmp;
  std::string m_oldTmp;
  bool m_hadTmp = false;
};

// The text comes back right only if the pages are joined in the order of the list. The codes
// descend, so reading them in numeric order would scramble it.
TEST_F(InfoQuery, VolumeQueryReturnsTheWholeTextInListOrderWithExactInquiries) {
  const std::string nano = fixture("nano_7g.SysInfoExtended.plist");
  // More than ten full pages, so a mistake in their order cannot go unseen.
  ASSERT_GT(nano.size(), 251u * 10);
  // A plain volume and a second device stand before the wanted one; neither may be taken for it.
  transport->addPlainVolume("/");
  auto other = transport->addDevice("sdy", "/media/user/Other");
  transport->withDevice(other, [&](FakeDevice& d) { scsitest::serveText(d, "<plist>other</plist>"); });
  auto device = transport->addDevice("sdz", "/media/user/IPOD");
  transport->withDevice(device, [&](FakeDevice& d) { scsitest::serveText(d, nano); });

  PathPtr path(GetiPodInfoPlistByVolume("/media/user/IPOD"));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(readAll(path.get()), nano);

  // A new private file in the temporary-files directory.
  struct stat st;
  // lstat does not follow a link, so a link at this path would fail the regular-file check.
  ASSERT_EQ(::lstat(path.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QFileInfo(path.get()).absolutePath().toStdString(), tmpDir());

  transport->withDevice(device, [&](FakeDevice& d) {
    // The list page is asked for first, then each listed code once, in list order.
    std::vector<unsigned char> expectedPages{0xC0};
    for (unsigned char code : scsitest::listedCodes(d)) expectedPages.push_back(code);
    ASSERT_EQ(d.commands.size(), expectedPages.size());
    for (size_t i = 0; i < d.commands.size(); ++i) {
      const auto& c = d.commands[i];
      // Byte 2 is the page code and byte 4 the allocation length, 0xFF, which agrees with the
      // 255-byte buffer checked next.
      EXPECT_EQ(c.cdb, (std::vector<unsigned char>{0x12, 0x01, expectedPages[i], 0x00, 0xFF, 0x00})) << i;
      EXPECT_EQ(c.dataLength, 255u);
      // A command gets 10 s at most. The fake answers at once, so the bound on the whole query
      // does not shorten it here.
      EXPECT_EQ(c.timeoutMs, 10000u);
      EXPECT_EQ(c.senseLength, 18u);
      EXPECT_TRUE(c.senseZeroed);
    }
    // After the query the lock is released and the channel closed, so the device is free for
    // others.
    EXPECT_FALSE(d.locked);
    EXPECT_EQ(d.openChannels, 0);
  });
  transport->withDevice(other, [](FakeDevice& d) { EXPECT_TRUE(d.commands.empty()); });
  ::unlink(path.get());
}

TEST_F(InfoQuery, DeviceIsReachedByPartitionNameDiskNameAndRegistryEntry) {
  const std::string text = fixture("shuffle_4g.SysInfoExtended.plist");
  // No mount path, so this device can be reached by name or entry only.
  auto device = transport->addDevice("sdz", "");
  transport->withDevice(device, [&](FakeDevice& d) { scsitest::serveText(d, text); });
  // The first device of a transport gets the entries 100, 101 and 102 for partition, disk and
  // host.
  const unsigned int partition = transport->partitionEntry("sdz");
  const unsigned int disk = transport->diskEntry("sdz");
  const unsigned int host = transport->hostEntry("sdz");

  for (const char* name : {"sdz1", "sdz"}) {
    // The function takes a pointer to non-const char, so the name is copied with its terminating
    // NUL.
    std::vector<char> buffer(name, name + std::strlen(name) + 1);
    PathPtr path(GetiPodInfoPlistByDeviceID(buffer.data()));
    ASSERT_NE(path, nullptr) << name;
    EXPECT_EQ(readAll(path.get()), text) << name;
    ::unlink(path.get());
  }
  PathPtr byEntry(GetiPodInfoPlistByServiceID(disk));
  ASSERT_NE(byEntry, nullptr);
  EXPECT_EQ(readAll(byEntry.get()), text);
  ::unlink(byEntry.get());

  // Only the disk has the task interface; the partition leads up to it.
  EXPECT_EQ(ProbeNearby(partition), disk);
  EXPECT_EQ(ProbeNearby(disk), disk);
  // Nothing lies above the host, and the search does not go down to the disk.
  EXPECT_EQ(ProbeNearby(host), 0u);
  EXPECT_TRUE(isValidiPodDevice(disk));
  EXPECT_FALSE(isValidiPodDevice(partition));
  EXPECT_FALSE(isValidiPodDevice(host));
  // Unlike ProbeNearby, the query by entry does not climb: it needs the disk's own entry.
  EXPECT_EQ(GetiPodInfoPlistByServiceID(partition), nullptr);

  ZephlinScsiPlugIn* plugIn = nullptr;
  ZephlinScsiDeviceInterface* deviceInterface = nullptr;
  // The same steps as a query, taken one at a time: create the interface, inquire, release the
  // interface, destroy the plug-in.
  ASSERT_TRUE(CreateDeviceInterfaceUsingSTUC(disk, &plugIn, &deviceInterface));
  unsigned char buffer[255];
  // Filled with a value other than zero, so the zero expected in the last byte must have been
  // written by the inquiry.
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_TRUE(ExecuteVPDInquiryUsingSTUC(deviceInterface, 0xC0, buffer));
  EXPECT_EQ(buffer[1], 0xC0);
  // The list holds one code for each page, so its length is the text size divided by 251 and
  // rounded up: 600 bytes would give 850 / 251 = 3.
  EXPECT_EQ(buffer[3], (text.size() + 250) / 251);
  EXPECT_EQ(buffer[254], 0);  // zeroed past what the device sent
  EXPECT_FALSE(ExecuteVPDInquiryUsingSTUC(deviceInterface, 0x42, buffer));  // CHECK CONDITION
  ReleaseDeviceInterfaceUsingSTUC(deviceInterface);
  DestroyPlugInUsingSTUC(plugIn);

  transport->withDevice(device, [](FakeDevice& d) {
    EXPECT_FALSE(d.locked);
    EXPECT_EQ(d.openChannels, 0);
  });
}

// A device that opens and locks but has no usable list still yields a path, to a file of 0 bytes.
// Null is kept for other failures, such as a refused lock.
TEST_F(InfoQuery, UnusablePageListGivesAnEmptyFileAndItsPath) {
  struct Case {
    const char* what;
    std::function<void(FakeDevice&)> script;
  };
  const std::vector<Case> cases = {
      {"byte 1 is not 0xC0",
       [](FakeDevice& d) {
         scsitest::serveText(d, "<plist/>");
         // The codes in the list stay valid; only the header byte that names the page is wrong.
         d.pages[0xC0][1] = 0xC1;
       }},
      {"empty list", [](FakeDevice& d) { d.pages[0xC0] = scsitest::makePage(0xC0, ""); }},
      {"list page missing", [](FakeDevice& d) { d.pages[0xFF] = scsitest::makePage(0xFF, "<plist/>"); }},
      {"list inquiry fails",
       [](FakeDevice& d) {
         scsitest::serveText(d, "<plist/>");
         d.failPage = 0xC0;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Gives sda, sdb and so on, each with its own volume, so the cases do not meet on one device.
    const std::string disk = "sd" + std::string(1, static_cast<char>('a' + n++));
    auto device = transport->addDevice(disk, "/media/" + disk);
    transport->withDevice(device, c.script);
    PathPtr path(GetiPodInfoPlistByVolume(("/media/" + disk).c_str()));
    ASSERT_NE(path, nullptr) << c.what;
    struct stat st;
    ASSERT_EQ(::stat(path.get(), &st), 0) << c.what;
    EXPECT_EQ(st.st_size, 0) << c.what;
    transport->withDevice(device, [&](FakeDevice& d) {
      EXPECT_EQ(d.commands.size(), 1u) << c.what;  // no page beyond the list was asked for
      EXPECT_FALSE(d.locked) << c.what;
    });
    ::unlink(path.get());
  }
}

TEST_F(InfoQuery, FailedInquiryMidwayKeepsThePagesBeforeIt) {
  const std::string nano = fixture("nano_7g.SysInfoExtended.plist");
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [&](FakeDevice& d) {
    scsitest::serveText(d, nano);
    // Index 5 is the sixth listed page, so five full pages come before the failure.
    d.failPage = scsitest::listedCodes(d)[5];
  });
  QueryLog capture;
  PathPtr path(GetiPodInfoPlistByVolume("/media/IPOD"));
  const std::string logged = capture.text();
  ASSERT_NE(path, nullptr);
  // Five pages of 251 bytes make 1255, and that much is kept instead of thrown away.
  EXPECT_EQ(readAll(path.get()), nano.substr(0, 5 * 251));
  // 5 is EIO, the error the fake gives for its failing page.
  EXPECT_NE(logged.find("xxxxxxxx Error executing task. (0x00000005)\n"), std::string::npos) << logged;
  transport->withDevice(device, [](FakeDevice& d) {
    EXPECT_EQ(d.commands.size(), 7u);  // the list, five pages, the failed one
    EXPECT_FALSE(d.locked);
  });
  ::unlink(path.get());
}

TEST_F(InfoQuery, DeviceHeldExclusivelyGivesNullAndTheObtainLine) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) {
    scsitest::serveText(d, "<plist/>");
    // Makes the channel's lock fail with EWOULDBLOCK, which is 11 on Linux and appears as
    // 0x0000000b in the line below.
    d.heldElsewhere = true;
  });
  QueryLog capture;
  EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("xxxxxxxx ObtainExclusiveAccess failed. (0x0000000b)\n"), std::string::npos) << logged;
  // No file may be left behind when the device was never read.
  EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(",").toStdString();
  transport->withDevice(device, [](FakeDevice& d) {
    // Without exclusive access no command is sent, and the channel is still closed.
    EXPECT_TRUE(d.commands.empty());
    EXPECT_EQ(d.openChannels, 0);
  });
}

TEST_F(InfoQuery, VolumeIsMatchedExactlyAndOneWithoutDeviceIsPassedOver) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) { scsitest::serveText(d, "<plist>z</plist>"); });
  // A trailing slash, another case, a parent folder and a longer name all miss: the path is
  // compared as it stands.
  for (const char* path : {"/media/IPOD/", "/media/ipod", "/media", "/media/IPOD2", ""})
    EXPECT_EQ(GetiPodInfoPlistByVolume(path), nullptr) << path;
  EXPECT_EQ(GetiPodInfoPlistByVolume(nullptr), nullptr);

  // A volume with no device at the same root comes first; the search goes on
  // to the next volume of that root.
  auto stacked = std::make_shared<FakeScsiTransport>();
  // Volumes are listed in the order they were added, so the one without a device is met first.
  stacked->addPlainVolume("/media/IPOD");
  auto below = stacked->addDevice("sdz", "/media/IPOD");
  stacked->withDevice(below, [](FakeDevice& d) { scsitest::serveText(d, "<plist>z</plist>"); });
  // Takes the place of the transport from SetUp; TearDown removes whichever is installed.
  setScsiTransport(stacked);
  QueryLog capture;
  PathPtr path(GetiPodInfoPlistByVolume("/media/IPOD"));
  const std::string logged = capture.text();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(readAll(path.get()), "<plist>z</plist>");
  // 19 is ENODEV on Linux. The line shows that the first volume was tried and passed over.
  EXPECT_NE(logged.find("FSGetVolumeParms returned 19\n"), std::string::npos) << logged;
  ::unlink(path.get());
}

TEST_F(InfoQuery, BadNamesAndEntriesGiveNullWithTheirLines) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) { scsitest::serveText(d, "<plist/>"); });
  const unsigned int disk = transport->diskEntry("sdz");

  struct NameCase {
    const char* name;
    const char* line;
  };
  for (const NameCase& c : {NameCase{nullptr, "IOBSDNameMatching returned a NULL dictionary.\n"},
                            NameCase{"", "IOBSDNameMatching returned a NULL dictionary.\n"},
                            NameCase{"sdq1", "IOServiceGetMatchingServices returned a NULL iterator\n"}}) {
    std::vector<char> name;
    // An empty name becomes a buffer with just the NUL, which keeps that case apart from the null
    // pointer.
    if (c.name) name.assign(c.name, c.name + std::strlen(c.name) + 1);
    QueryLog capture;
    EXPECT_EQ(GetiPodInfoPlistByDeviceID(c.name ? name.data() : nullptr), nullptr);
    EXPECT_NE(capture.text().find(c.line), std::string::npos) << (c.name ? c.name : "null") << ": " << capture.text();
  }

  // Neither number belongs to a device, so the fake's parents() gives ENOENT, the 2 in the logged
  // line.
  for (unsigned int entry : {0u, 99999u}) {
    QueryLog capture;
    EXPECT_EQ(GetiPodInfoPlistByServiceID(entry), nullptr);
    EXPECT_EQ(ProbeNearby(entry), 0u);
    EXPECT_FALSE(isValidiPodDevice(entry));
    EXPECT_NE(capture.text().find("IORegistryEntryCreateIterator returned 2\n"), std::string::npos)
        << entry << ": " << capture.text();
  }

  ZephlinScsiPlugIn* plugIn = nullptr;
  ZephlinScsiDeviceInterface* deviceInterface = nullptr;
  EXPECT_FALSE(CreateDeviceInterfaceUsingSTUC(disk, nullptr, &deviceInterface));
  EXPECT_FALSE(CreateDeviceInterfaceUsingSTUC(disk, &plugIn, nullptr));
  EXPECT_FALSE(CreateDeviceInterfaceUsingSTUC(0, &plugIn, &deviceInterface));
  // The failed calls above must leave both outputs as they were, so a caller cannot mistake them
  // for usable objects.
  EXPECT_EQ(plugIn, nullptr);
  EXPECT_EQ(deviceInterface, nullptr);
  unsigned char buffer[255];
  EXPECT_FALSE(ExecuteVPDInquiryUsingSTUC(nullptr, 0xC0, buffer));
  // A working interface is needed here, so that the null buffer is the only thing wrong with the
  // next call.
  ASSERT_TRUE(CreateDeviceInterfaceUsingSTUC(disk, &plugIn, &deviceInterface));
  EXPECT_FALSE(ExecuteVPDInquiryUsingSTUC(deviceInterface, 0xC0, nullptr));
  ReleaseDeviceInterfaceUsingSTUC(deviceInterface);
  DestroyPlugInUsingSTUC(plugIn);
  // Releasing and destroying null is allowed, so cleanup code need not check first.
  ReleaseDeviceInterfaceUsingSTUC(nullptr);
  DestroyPlugInUsingSTUC(nullptr);
  EXPECT_TRUE(tmpFiles().isEmpty());

  // A task interface that cannot be opened.
  transport->withDevice(device, [](FakeDevice& d) { d.openError = EACCES; });
  {
    QueryLog capture;
    EXPECT_EQ(GetiPodInfoPlistByServiceID(disk), nullptr);
    EXPECT_FALSE(isValidiPodDevice(disk));
    EXPECT_EQ(ProbeNearby(disk), 0u);
    // 13 is EACCES, as scripted just above; the open error is carried into the log line.
    EXPECT_NE(capture.text().find("xxxxxxxx Couldn't create SCSI device interface. (13)\n"), std::string::npos)
        << capture.text();
  }
}

TEST_F(InfoQuery, FileThatCannotBeWrittenWholeGivesNullAndIsRemoved) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [&](FakeDevice& d) { scsitest::serveText(d, fixture("nano_7g.SysInfoExtended.plist")); });
  // Files may grow to 1000 bytes only: the text (4006 bytes) does not fit.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with EFBIG instead, 27 or 0x1b in the expected line.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so an ordinary process can raise it again afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  char* path = nullptr;
  std::string logged;
  {
    QueryLog capture;
    // The limit holds for the whole process, so it is put back right after the query, before
    // anything else has to write a file.
    path = GetiPodInfoPlistByVolume("/media/IPOD");
    ::setrlimit(RLIMIT_FSIZE, &old);
    logged = capture.text();
  }
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(path, nullptr);
  freexmldata(path);
  EXPECT_NE(logged.find("xxxxxxxx Error writing the property list file. (0x0000001b)\n"), std::string::npos) << logged;
  // The part that did fit must not stay behind as a file that looks finished.
  EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(",").toStdString();
  transport->withDevice(device, [](FakeDevice& d) { EXPECT_FALSE(d.locked); });
}

TEST_F(InfoQuery, LengthBytesBeyondTheBufferAreHeldToIt) {
  // A list that claims 255 codes in a page that holds 251, and a page that
  // claims 255 payload bytes.
  auto device = transport->addDevice("sdz", "/media/IPOD");
  std::string payload;
  // The letters repeat every 26 bytes, so pages joined at a wrong offset would not compare equal.
  for (int i = 0; i < 251; ++i) payload.push_back(static_cast<char>('A' + i % 26));
  transport->withDevice(device, [&](FakeDevice& d) {
    // The list names the same page 251 times. Repeated codes are not merged: the page is asked for
    // each time.
    d.pages[0xC0] = scsitest::makePage(0xC0, std::string(251, '\xC1'));
    // makePage wrote the true length of 251; this overwrites it with 255, four more than fit after
    // the header in a 255-byte buffer.
    d.pages[0xC0][3] = 0xFF;
    d.pages[0xC1] = scsitest::makePage(0xC1, payload);
    d.pages[0xC1][3] = 0xFF;
  });
  PathPtr path(GetiPodInfoPlistByVolume("/media/IPOD"));
  ASSERT_NE(path, nullptr);
  const std::string text = readAll(path.get());
  // 251 listed pages of 251 bytes make 63001; trusting the length byte would give more.
  ASSERT_EQ(text.size(), 251u * 251u);
  for (size_t at = 0; at < text.size(); at += 251) ASSERT_EQ(text.compare(at, 251, payload), 0) << at;
  // The list inquiry and the 251 pages.
  transport->withDevice(device, [](FakeDevice& d) { EXPECT_EQ(d.commands.size(), 252u); });
  ::unlink(path.get());
}

TEST_F(InfoQuery, DeviceVanishingMidQueryGivesNullAndLeavesNoFile) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [&](FakeDevice& d) {
    scsitest::serveText(d, fixture("nano_7g.SysInfoExtended.plist"));
    // The list and three pages are answered; the fifth command finds the device gone.
    d.vanishAfterInquiries = 4;
  });
  QueryLog capture;
  EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
  const std::string logged = capture.text();
  // 19, or 0x13, is ENODEV from the channel's unlock. A single failed page keeps the text so far,
  // but here giving up the lock fails as well and the result is null.
  EXPECT_NE(logged.find("xxxxxxxx ReleaseExclusiveAccess failed. (0x00000013)\n"), std::string::npos) << logged;
  EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(",").toStdString();

  // Gone for good: the next query finds no task interface.
  EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
  // The failed paths must close their channels too.
  transport->withDevice(device, [](FakeDevice& d) { EXPECT_EQ(d.openChannels, 0); });
}

TEST_F(InfoQuery, ASlowDeviceIsGivenUpAtTheBoundOfTheWholeQuery) {
  // 252 commands, each answered after 200 ms, well inside its own timeout:
  // 50 s in all without a bound on the whole.
  const std::string payload(251, 'x');
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [&](FakeDevice& d) {
    // The list is built by hand with its four header bytes: page code 0xC0 and length 251.
    std::vector<unsigned char> list = {0x00, 0xC0, 0x00, 251};
    for (int i = 0; i < 251; ++i) {
      list.push_back(static_cast<unsigned char>(i));
      // The loop also passes 0xC0, which is 192, and fills it with payload. The list must
      // therefore be stored after the loop, or the device would have no list.
      d.pages[static_cast<unsigned char>(i)] = scsitest::makePage(static_cast<unsigned char>(i), payload);
    }
    d.pages[0xC0] = list;
    d.answerDelayMs = 200;
  });
  std::string logged;
  std::chrono::steady_clock::duration took{};
  {
    QueryLog capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
    // Measured inside the block, so that reading the log is not counted in.
    took = std::chrono::steady_clock::now() - start;
    logged = capture.text();
  }
  EXPECT_NE(logged.find("xxxxxxxx The device did not answer all its pages within 12000 ms.\n"), std::string::npos) << logged;
  EXPECT_TRUE(tmpFiles().isEmpty()) << tmpFiles().join(",").toStdString();
  transport->withDevice(device, [&](FakeDevice& d) {
    // Stopped at the bound (about 60 commands), each given no more than
    // what was left of it.
    ASSERT_GT(d.commands.size(), 2u);
    // 12000 ms at 200 ms each allow about 60 commands, well short of the 252 a full reading needs.
    EXPECT_LT(d.commands.size(), 100u);
    // At the start 12 s are left, so the 10 s limit of a single command is the smaller one.
    EXPECT_EQ(d.commands[0].timeoutMs, 10000u);
    // The time left only shrinks, so no command may be given more than the one before it.
    for (size_t i = 1; i < d.commands.size(); ++i) EXPECT_LE(d.commands[i].timeoutMs, d.commands[i - 1].timeoutMs);
    // Each of the commands before took at least the device's 200 ms, so the
    // i-th was given at most what those left of the 12 s, however slowly
    // the machine ran.
    for (size_t i = 0; i < d.commands.size(); ++i)
      EXPECT_LE(d.commands[i].timeoutMs, 12000u - std::min<size_t>(i * 200u, 12000u)) << "command " << i;
    EXPECT_FALSE(d.locked);
    EXPECT_EQ(d.openChannels, 0);
  });
  // Wall time is reported, not judged: the commands counted above are what
  // shows the bound.
  std::cout << "the slow device was given up after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(InfoQuery, PlantedLinkAtTheOldFixedNameIsNotWrittenThrough) {
  // The link's target holds known bytes, so a write through the link would show.
  const QString victim = QDir(QString::fromStdString(tmpDir())).filePath("victim");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("untouched");
  }
  const std::string link = tmpDir() + "/ipod.plist";
  ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), link.c_str()), 0);
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) { scsitest::serveText(d, "<plist>new</plist>"); });

  // Both results are kept, so the first file still exists when the second is made and the names
  // have to differ.
  PathPtr first(GetiPodInfoPlistByVolume("/media/IPOD"));
  PathPtr second(GetiPodInfoPlistByVolume("/media/IPOD"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STRNE(first.get(), second.get());
  EXPECT_NE(std::string(first.get()), link);
  EXPECT_EQ(readAll(first.get()), "<plist>new</plist>");
  EXPECT_EQ(readAll(second.get()), "<plist>new</plist>");
  // The query neither followed the planted link nor emptied the file behind it.
  EXPECT_EQ(readAll(victim.toStdString()), "untouched");
  ::unlink(first.get());
  ::unlink(second.get());
  ::unlink(link.c_str());
}

TEST_F(InfoQuery, MissingTemporaryDirectoryFallsBackToTmp) {
  ::setenv("TMPDIR", (tmpDir() + "/does-not-exist").c_str(), 1);
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) { scsitest::serveText(d, "<plist/>"); });
  PathPtr path(GetiPodInfoPlistByVolume("/media/IPOD"));
  ASSERT_NE(path, nullptr);
  // A TMPDIR that does not exist does not fail the query; the file goes to /tmp, outside the
  // fixture's directory, so the test must unlink it.
  EXPECT_EQ(QFileInfo(path.get()).absolutePath(), QString("/tmp"));
  EXPECT_EQ(readAll(path.get()), "<plist/>");
  ::unlink(path.get());
}

TEST_F(InfoQuery, QueriesOfTwoDevicesAtOnceGetTheirOwnFiles) {
  const std::string nano = fixture("nano_7g.SysInfoExtended.plist");
  const std::string shuffle = fixture("shuffle_4g.SysInfoExtended.plist");
  auto a = transport->addDevice("sdx", "/media/NANO");
  auto b = transport->addDevice("sdw", "/media/SHUFFLE");
  transport->withDevice(a, [&](FakeDevice& d) { scsitest::serveText(d, nano); });
  transport->withDevice(b, [&](FakeDevice& d) { scsitest::serveText(d, shuffle); });

  constexpr int kRounds = 20;
  std::vector<std::string> pathsA, pathsB, textsA, textsB;
  // Runs on a worker thread and writes only to the vectors it was given, so it needs no lock. The
  // checks wait until both threads are joined.
  auto run = [](const char* volume, std::vector<std::string>& paths, std::vector<std::string>& texts) {
    for (int i = 0; i < kRounds; ++i) {
      PathPtr path(GetiPodInfoPlistByVolume(volume));
      if (!path) {
        // A failed query leaves an empty path and no text, so the text count below falls short of
        // 20 and the test fails.
        paths.emplace_back();
        continue;
      }
      paths.emplace_back(path.get());
      texts.push_back(readAll(path.get()));
    }
  };
  // std::thread copies its arguments; std::ref lets each run fill the vectors declared here.
  std::thread ta(run, "/media/NANO", std::ref(pathsA), std::ref(textsA));
  std::thread tb(run, "/media/SHUFFLE", std::ref(pathsB), std::ref(textsB));
  ta.join();
  tb.join();

  // ASSERT, because the loop below indexes up to kRounds.
  ASSERT_EQ(textsA.size(), size_t(kRounds));
  ASSERT_EQ(textsB.size(), size_t(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(textsA[i], nano) << i;
    EXPECT_EQ(textsB[i], shuffle) << i;
  }
  std::set<std::string> all(pathsA.begin(), pathsA.end());
  all.insert(pathsB.begin(), pathsB.end());
  // No file is removed before this point, so a name cannot have been free for a second use: 2
  // times 20 queries must give 40 names.
  EXPECT_EQ(all.size(), size_t(2 * kRounds));  // every query had its own file
  for (const auto& p : all) ::unlink(p.c_str());
}

TEST(InfoQueryDictionary, MatchingDictionarySelectsIPodUserClients) {
  plist_t dict = nullptr;
  CreateMatchingDictionaryForSTUC(&dict);
  ASSERT_NE(dict, nullptr);
  ASSERT_EQ(plist_get_node_type(dict), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(dict), 1u);
  // Items got from a dictionary still belong to it, so `match` and `category` are not freed on
  // their own.
  plist_t match = plist_dict_get_item(dict, "IOPropertyMatch");
  ASSERT_NE(match, nullptr);
  ASSERT_EQ(plist_get_node_type(match), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(match), 1u);
  plist_t category = plist_dict_get_item(match, "SCSITaskDeviceCategory");
  ASSERT_NE(category, nullptr);
  char* value = nullptr;
  // This returns a copy that the caller owns, hence the separate free below.
  plist_get_string_val(category, &value);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "iPodUserClientDevice");
  std::free(value);
  plist_free(dict);
  CreateMatchingDictionaryForSTUC(nullptr);  // nothing to store into: no crash
}

}  // namespace

TEST_F(InfoQuery, DeniedAccessNamesTheUdevRuleOnce) {
  auto device = transport->addDevice("sdz", "/media/IPOD");
  transport->withDevice(device, [](FakeDevice& d) {
    scsitest::serveText(d, "<plist/>");
    d.openError = EACCES;
  });
  QueryLog capture;
  EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
  const std::string logged = capture.text();
  // The macro is a string literal, joined to the text before it by the compiler.
  const std::string rule = "install the udev rule " ZEPHLIN_IPOD_UDEV_RULE;
  const size_t at = logged.find(rule);
  EXPECT_NE(at, std::string::npos) << logged;
  // Searches again from just after the first match, so a second mention anywhere later is found.
  EXPECT_EQ(logged.find(rule, at + 1), std::string::npos) << "named more than once: " << logged;

  // Another failure to open is no question of access: no rule is named.
  transport->withDevice(device, [](FakeDevice& d) { d.openError = EIO; });
  QueryLog other;
  EXPECT_EQ(GetiPodInfoPlistByVolume("/media/IPOD"), nullptr);
  // EIO says nothing about permissions, so advice about access would mislead the user.
  EXPECT_EQ(other.text().find("udev rule"), std::string::npos) << other.text();
}
