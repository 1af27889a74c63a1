// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's description reader on volumes holding the real devices'
// description files, on broken ones, and over a fake SCSI device.
#include "fake_scsi.h"
#include "test_support.h"

#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <functional>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>
#include <zephlin/testing.h>

using testsupport::TempDir;

namespace {

QByteArray fixture(const char* name) { return testsupport::dataBytes(QString("sysinfo/") + name); }

// Relative to a volume's root and ending in a slash, so a test appends a file name directly:
// QString(kDevice) + "SysInfo" gives iPod_Control/Device/SysInfo.
const char kDevice[] = "iPod_Control/Device/";

// A failed ASSERT returns from this helper alone. The test is marked as failed, but its caller
// carries on with whatever file is there.
void writeTo(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The manager holds the device, so the generation lookup finds it.
class DescribedDevice : public ::testing::Test {
 protected:
  // The library must be initialized before its medium is fetched. The cast gives the concrete
  // IPodMedium, through which listed() and TearDown() work.
  void SetUp() override {
    Initialize_Corvane();
    medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
  }
  // The devices are deleted through the medium, so this has to come before the library is
  // uninitialized. deleteIPod gets the address of the loop's own copy, which leaves the pointers
  // in the vector as they were; nothing reads them afterwards, since gtest builds a new fixture
  // for the next test.
  void TearDown() override {
    for (IIPod* d : devices) medium->deleteIPod(&d);
    Uninitialize_Corvane();
  }
  // Makes the device, puts it in the manager's list and remembers it for TearDown(). Remembering
  // it also moves the number volume() uses for its next folder.
  IIPod* listed(const QString& mountPoint) {
    IIPod* d = new IPod(mountPoint, IIPod::DEVICE_TYPE_DISK);
    medium->addIpodToList(d);
    devices.push_back(d);
    return d;
  }
  // Makes a folder that stands for a mounted volume and returns its path. The name comes from the
  // number of devices listed so far: V0 at first, and V1 once listed() has taken a device. Two
  // calls with no listed() between them would write into the same folder.
  QString volume(const QMap<QString, QByteArray>& files) {
    const QString root = dir.mkdir(QString("V%1").arg(devices.size()));
    // writeFile takes a path relative to the temporary folder, so that folder's path and the slash
    // after it are cut from the root: what is left of it is "V0", and the file goes to
    // V0/iPod_Control/Device/SysInfo.
    for (auto it = files.begin(); it != files.end(); ++it) dir.writeFile(root.mid(dir.path().size() + 1) + "/" + it.key(), it.value());
    return root;
  }
  static QString text(IIPod* d, const char* key) { return d->getAllDeviceInfos().value(key).value; }
  // Keeps the order of the list, so comparing the result checks the order of the formats as well
  // as which ones there are.
  static QList<int> ids(const QList<_ArtworkFormat const*>& formats) {
    QList<int> out;
    for (const _ArtworkFormat* f : formats) out << static_cast<int>(f->formatId);
    return out;
  }

  TempDir dir;
  IPodMedium* medium = nullptr;
  // Deleted by TearDown(); the size also numbers the folders volume() makes.
  std::vector<IIPod*> devices;
};

// Each row gets a volume and a device of its own, is described from its files alone, and is then
// compared through the device's getters. Three rows have a SysInfoExtended property list; the
// photo row has the plain SysInfo text instead.
TEST_F(DescribedDevice, RealDescriptionsFillTheGettersCodecsAndOwnFormats) {
  // An empty text means different things by field: for extended and sysInfo the file is not
  // written, for fileSystem the exact value is not compared, and for the other texts the getter
  // itself must give an empty text.
  struct Case {
    const char* label;
    const char* extended;  // fixture or ""
    const char* sysInfo;
    const char* serial, *model, *firmware, *family, *fileSystem, *guid;
    IpodGeneration generation;
    QList<int> cover;  // empty: the built-in list
    bool codecs;
    const char* source;
  };
  const Case cases[] = {
      {"classic", "classic_6g.SysInfoExtended.plist", "", "8K801EGYYMV", "", "1.1.2", "11", "FAT32",
       "000A2700133ADC50", GEN_CLASSIC_1, {1055, 1060, 1061, 1068}, true, "SysInfoExtended"},
      {"nano", "nano_7g.SysInfoExtended.plist", "", "DCYN90RWF0GR", "", "1.0.4", "18", "FAT32",
       "000A270024A42D71", GEN_NANO_7, {}, true, "SysInfoExtended"},
      {"shuffle", "shuffle_4g.SysInfoExtended.plist", "", "CC4FDZ1LDCMJ", "", "1.0.1", "133", "FAT32",
       "000A270021C45513", GEN_SHUFFLE_4, {}, true, "SysInfoExtended"},
      {"photo", "", "photo_4g.SysInfo.txt", "2Z5380FZSAY", "M9829", "1.2.1", "", "", "000A270014322B8C", GEN_PHOTO,
       {}, false, "SysInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QMap<QString, QByteArray> files;
    // Looks at the first character: for "" that is the terminating zero, so no file is written and
    // the reader finds none at that path.
    if (*c.extended) files[QString(kDevice) + "SysInfoExtended"] = fixture(c.extended);
    if (*c.sysInfo) files[QString(kDevice) + "SysInfo"] = fixture(c.sysInfo);
    IIPod* d = listed(volume(files));
    DiskDescription description;
    ASSERT_TRUE(describeDiskDevice(d, &description, DISK_DESCRIPTION_NO_SCSI));
    EXPECT_EQ(description.sourceText(), c.source);
    EXPECT_EQ(d->getSerialNum(), c.serial);
    EXPECT_EQ(d->getModelNum(), c.model);
    EXPECT_EQ(d->getSoftwareVersion(), c.firmware);
    EXPECT_EQ(d->getFamilyID(), c.family);
    // The photo row names no file system, so its value is not compared here. The check after this
    // one still demands that some value was filled in.
    if (*c.fileSystem) {
      EXPECT_EQ(d->getFileSystem(), c.fileSystem);
    }
    EXPECT_FALSE(d->getFileSystem().isEmpty());
    EXPECT_EQ(text(d, "FireWireGUID"), c.guid);
    // This getter gives the mount point even after a description was read. The GUID from the
    // description is found among the device's infos, as the line before checks.
    EXPECT_EQ(d->getFirewireid(), d->getMountPoint());
    EXPECT_EQ(d->getGeneration(), c.generation);
    if (!c.cover.isEmpty()) {
      EXPECT_EQ(ids(d->getSupportCovrArtworkFmts()), c.cover);
    }

    sysinfo_extended_t* codecs = diskDeviceCodecs(d);
    // The photo row expects null here: its volume holds no property list, just the SysInfo text.
    // An ASSERT, because the block below reads through the pointer.
    ASSERT_EQ(codecs != nullptr, c.codecs);
    if (codecs) {
      EXPECT_EQ(QString::number(codecs->familyId), c.family);
      EXPECT_NE(codecs->audioCodecs, nullptr);
      EXPECT_NE(codecs->videoCodecs, nullptr);
      // The caller owns the structure and both lists in it. The lists go first, as their pointers
      // are read from the structure that is freed last.
      plist_free(codecs->audioCodecs);
      plist_free(codecs->videoCodecs);
      std::free(codecs);
    }
  }
}

// Checks the sizes behind the ids: 1061 must be 55x55 among the cover formats and 1067 must be
// 640x480 among the photo formats. It also shows that the description argument may be null when a
// caller needs nothing but the filled device.
TEST_F(DescribedDevice, TheClassicsOwnFormatsAreItsSizesNotTheBuiltInOnes) {
  IIPod* d = listed(volume({{QString(kDevice) + "SysInfoExtended", fixture("classic_6g.SysInfoExtended.plist")}}));
  ASSERT_TRUE(describeDiskDevice(d, nullptr, DISK_DESCRIPTION_NO_SCSI));
  // An id that is not in the list gives an empty text, so the comparison fails and shows it
  // instead of reading through a missing format.
  const auto size = [](const QList<_ArtworkFormat const*>& formats, int id) {
    for (const _ArtworkFormat* f : formats)
      if (f->formatId == id) return QString("%1x%2").arg(f->width).arg(f->height);
    return QString();
  };
  EXPECT_EQ(size(d->getSupportCovrArtworkFmts(), 1061), "55x55");
  EXPECT_EQ(size(d->getSupportPhotoArtworkFmts(), 1067), "640x480");
}

// Three sources compete here: a value the host set, then SysInfoExtended, then SysInfo. The serial
// number is in both files and the list's FROMPLIST wins; the version 2.0 from the list keeps out
// the 9.9 of the text; the model MA446 of the text gives way to the host's MHOST.
TEST_F(DescribedDevice, EachSourceFillsOnlyWhatTheOnesBeforeItLeftOut) {
  const QByteArray extended =
      "<plist version=\"1.0\"><dict><key>SerialNumber</key><string>FROMPLIST</string>"
      "<key>BuildID</key><string>2.0</string></dict></plist>";
  const QByteArray sysInfo = "pszSerialNumber: FROMTEXT\nModelNumStr: MA446\nvisibleBuildID: 0x1 (9.9)\n";
  IIPod* d = listed(volume({{QString(kDevice) + "SysInfoExtended", extended}, {QString(kDevice) + "SysInfo", sysInfo}}));
  // Must come before the description is applied, so that the model is already set when the files
  // are read.
  dynamic_cast<IPod*>(d)->insertAttribute("ModelNumber", "MHOST");  // the host's value stays
  ASSERT_TRUE(describeDiskDevice(d, nullptr, DISK_DESCRIPTION_NO_SCSI));
  EXPECT_EQ(d->getSerialNum(), "FROMPLIST");
  EXPECT_EQ(d->getSoftwareVersion(), "2.0");  // BuildID, as the list has no VisibleBuildID
  EXPECT_EQ(d->getModelNum(), "MHOST");
}

// Each row puts something else at the path of SysInfoExtended, next to a good SysInfo. Seven are
// refused, each with its own expected status, and the serial number then comes from SysInfo. The
// last is a binary property list, which is read, so its serial number wins.
TEST_F(DescribedDevice, BrokenFilesAreReportedPreciselyAndSysInfoStillServes) {
  const QByteArray sysInfo = fixture("photo_4g.SysInfo.txt");
  QByteArray deep;
  // Three thousand arrays are opened and none is closed, so the text is both very deep and
  // incomplete.
  for (int i = 0; i < 3000; ++i) deep += "<array>";
  plist_t dict = plist_new_dict();
  // The dictionary takes over the string node, so freeing the dictionary below frees both.
  plist_dict_set_item(dict, "SerialNumber", plist_new_string("BINARY1"));
  const std::string binary = testsupport::binaryPlist(dict);
  plist_free(dict);

  struct Case {
    const char* label;
    std::function<void(const QString& extendedPath)> make;
    DiskDescriptionStatus status;
    const char* serial;
  };
  const Case cases[] = {
      {"folder", [](const QString& p) { QDir().mkpath(p); }, DISK_DESCRIPTION_FOLDER, "2Z5380FZSAY"},
      {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(p.toUtf8().constData(), 0644), 0); },
       DISK_DESCRIPTION_NOT_REGULAR, "2Z5380FZSAY"},
      {"too large",
       [](const QString& p) {
         // Sets the length without writing any content: 4 * 1024 * 1024 + 1 is 4,194,305 bytes,
         // one more than 4 MiB.
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_TRUE(f.resize(4 * 1024 * 1024 + 1));
       },
       DISK_DESCRIPTION_TOO_LARGE, "2Z5380FZSAY"},
      {"link out", [](const QString& p) { ASSERT_EQ(::symlink("/etc/passwd", p.toUtf8().constData()), 0); },
       DISK_DESCRIPTION_OUTSIDE_VOLUME, "2Z5380FZSAY"},
      {"not a list",
       [](const QString& p) { writeTo(p, "<plist><dict><key>Serial"); },
       DISK_DESCRIPTION_NOT_A_DESCRIPTION, "2Z5380FZSAY"},
      {"an array", [](const QString& p) { writeTo(p, "<plist><array/></plist>"); },
       DISK_DESCRIPTION_NOT_A_DESCRIPTION, "2Z5380FZSAY"},
      {"too deep", [&deep](const QString& p) { writeTo(p, "<plist>" + deep); },
       DISK_DESCRIPTION_NOT_A_DESCRIPTION, "2Z5380FZSAY"},
      {"binary",
       [&binary](const QString& p) {
         // The length is passed along because a binary property list can hold zero bytes, and a
         // QByteArray made from the pointer alone would end at the first one.
         writeTo(p, QByteArray(binary.data(), static_cast<int>(binary.size())));
       },
       DISK_DESCRIPTION_READ, "BINARY1"},
  };
  testsupport::LogCapture quiet;  // the gate's refusals
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // SysInfo is written first, which also creates the Device folder. The steps that make a pipe,
    // a link or a file at the other path need that folder to exist.
    const QString root = volume({{QString(kDevice) + "SysInfo", sysInfo}});
    c.make(root + "/" + kDevice + "SysInfoExtended");
    IIPod* d = listed(root);
    DiskDescription description;
    ASSERT_TRUE(describeDiskDevice(d, &description, DISK_DESCRIPTION_NO_SCSI));
    // Stops the test here if the count is wrong, since the entries are read by index below: 0 is
    // SysInfoExtended, 1 is SysInfo and 2 is the query over SCSI, which the flag turns off.
    ASSERT_EQ(description.attempts.size(), 3);
    EXPECT_EQ(description.attempts[0].source, DISK_SOURCE_SYSINFO_EXTENDED);
    EXPECT_EQ(description.attempts[0].status, c.status) << diskDescriptionStatusText(description.attempts[0].status);
    EXPECT_EQ(description.attempts[0].path, root + "/" + kDevice + "SysInfoExtended");
    EXPECT_EQ(description.attempts[1].status, DISK_DESCRIPTION_READ);
    EXPECT_EQ(description.attempts[2].status, DISK_DESCRIPTION_NOT_ASKED);
    EXPECT_EQ(d->getSerialNum(), c.serial);
  }
}

TEST_F(DescribedDevice, TextsOfBothDescriptionsAreReadWholeUpToTheOneLimit) {
  // A serial number of 2,000 bytes is read whole; one past the limit for
  // texts from outside is refused with one line and reads as absent, in the
  // SysInfo text as in SysInfoExtended.
  const QByteArray whole(2000, 'S');
  // One byte past the limit of 16384, so a limit that is off by one would show.
  const QByteArray over(16385, 'X');
  testsupport::LogCapture log;
  // A volume's name follows the devices listed so far: each is made once
  // the one before is listed.
  IIPod* plain = listed(volume({{QString(kDevice) + "SysInfo", "pszSerialNumber: " + whole + "\nModelNumStr: " +
                                                                   over + "\nbuildID: 0x01 (1.2.1)\n"}}));
  IIPod* extended =
      listed(volume({{QString(kDevice) + "SysInfoExtended", "<plist><dict><key>SerialNumber</key><string>" + over +
                                                                "</string><key>ModelNumStr</key><string>" + whole +
                                                                "</string></dict></plist>"}}));
  DiskDescription description;
  ASSERT_TRUE(describeDiskDevice(plain, &description, DISK_DESCRIPTION_NO_SCSI));
  ASSERT_TRUE(describeDiskDevice(extended, &description, DISK_DESCRIPTION_NO_SCSI));
  EXPECT_EQ(plain->getSerialNum(), QString::fromLatin1(whole));
  EXPECT_EQ(plain->getModelNum(), QString());
  // The version stands on the line after the refused model, so this shows that refusing one value
  // does not end the reading of the text.
  EXPECT_EQ(plain->getSoftwareVersion(), "1.2.1");
  EXPECT_EQ(extended->getModelNum(), QString::fromLatin1(whole));
  EXPECT_EQ(extended->getSerialNum(), QString());
  EXPECT_GE(log.count("a SysInfo value refused: a text of 16385 bytes, more than the 16384 allowed"), 1u);
  EXPECT_GE(log.count("a text value refused: a text of 16385 bytes, more than the 16384 allowed"), 1u);
}

TEST_F(DescribedDevice, AVolumeWithoutADescriptionGivesNothingButItsFileSystem) {
  // None of the three lines gives a pair: the first has no colon, the second neither key nor
  // value, the third no value. The file is therefore found but counts as no description, unlike
  // the absent SysInfoExtended, which is reported as missing.
  IIPod* d = listed(volume({{QString(kDevice) + "SysInfo", "no colon here\n:\nkey:\n"}}));
  DiskDescription description;
  EXPECT_FALSE(describeDiskDevice(d, &description, DISK_DESCRIPTION_NO_SCSI));
  EXPECT_EQ(description.attempts[0].status, DISK_DESCRIPTION_MISSING);
  EXPECT_EQ(description.attempts[1].status, DISK_DESCRIPTION_NOT_A_DESCRIPTION);
  EXPECT_EQ(description.sourceText(), "");
  EXPECT_TRUE(d->getSerialNum().isEmpty());
  EXPECT_FALSE(d->getFileSystem().isEmpty());
  EXPECT_EQ(diskDeviceCodecs(d), nullptr);
  EXPECT_FALSE(applyDiskDescription(nullptr, description));
  EXPECT_FALSE(describeDiskDevice(nullptr));
}

// Adds a fake SCSI transport to the fixture, so a test can decide what the device behind a volume
// answers and see which commands reached it.
class DescribedOverScsi : public DescribedDevice {
 protected:
  void SetUp() override {
    DescribedDevice::SetUp();
    transport = std::make_shared<scsitest::FakeScsiTransport>();
    setScsiTransport(transport);
  }
  // The fake is taken out while the library is still initialized, so that no later test talks to
  // the devices of this one.
  void TearDown() override {
    setScsiTransport(nullptr);
    DescribedDevice::TearDown();
  }
  std::shared_ptr<scsitest::FakeScsiTransport> transport;
};

TEST_F(DescribedOverScsi, TheDeviceIsAskedWhenTheVolumeHoldsNoPropertyList) {
  const QString root = volume({{QString(kDevice) + "SysInfo", "ModelNumStr: MB147\n"}});
  auto device = transport->addDevice("sdz", root.toStdString());
  const QByteArray xml = fixture("classic_6g.SysInfoExtended.plist");
  transport->withDevice(device, [&](scsitest::FakeDevice& f) { scsitest::serveText(f, xml.toStdString()); });
  IIPod* d = listed(root);
  DiskDescription description;
  // Called without DISK_DESCRIPTION_NO_SCSI, so the device may be asked for what the volume lacks:
  // here the property list, as SysInfo gives just the model.
  const bool found = describeDiskDevice(d, &description);
  ASSERT_TRUE(found);
  EXPECT_EQ(description.attempts[2].status, DISK_DESCRIPTION_READ);
  EXPECT_EQ(description.sourceText(), "SysInfo+scsi");
  EXPECT_EQ(d->getSerialNum(), "8K801EGYYMV");
  EXPECT_EQ(d->getModelNum(), "MB147");  // SysInfo comes first
  EXPECT_EQ(ids(d->getSupportCovrArtworkFmts()), (QList<int>{1055, 1060, 1061, 1068}));
  EXPECT_FALSE(description.xml.isEmpty());
}

// Reads the same volume three times: opening the device is refused, then fails with an input
// error, and at last the volume holds a SysInfoExtended, so no query may be made at all.
TEST_F(DescribedOverScsi, ARefusedQueryIsReportedAndAFileMeansNoQuery) {
  const QString root = volume({});
  auto device = transport->addDevice("sdz", root.toStdString());
  transport->withDevice(device, [](scsitest::FakeDevice& f) {
    scsitest::serveText(f, "<plist><dict/></plist>");
    // EACCES is reported as access denied with its error number kept, while the EIO set further
    // down is reported as no answer.
    f.openError = EACCES;
  });
  testsupport::LogCapture log;
  DiskDescription refused = readDiskDescription(root);
  EXPECT_EQ(refused.attempts[2].status, DISK_DESCRIPTION_ACCESS_DENIED);
  // Named once by the reader and once by the query's own line (tag "SCSI").
  size_t naming = 0, namingByQuery = 0;
  for (const testsupport::LogLine& line : log.lines())
    if (line.message.find(ZEPHLIN_IPOD_UDEV_RULE) != std::string::npos) ++(line.tag == "SCSI" ? namingByQuery : naming);
  EXPECT_EQ(naming, 1u);
  EXPECT_EQ(namingByQuery, 1u);
  EXPECT_EQ(refused.attempts[2].error, EACCES);
  EXPECT_NE(std::string(diskDescriptionStatusText(DISK_DESCRIPTION_ACCESS_DENIED)).find(ZEPHLIN_IPOD_UDEV_RULE),
            std::string::npos);

  transport->withDevice(device, [](scsitest::FakeDevice& f) { f.openError = EIO; });
  EXPECT_EQ(readDiskDescription(root).attempts[2].status, DISK_DESCRIPTION_NO_ANSWER);

  dir.writeFile(root.mid(dir.path().size() + 1) + "/" + kDevice + "SysInfoExtended",
                fixture("shuffle_4g.SysInfoExtended.plist"));
  transport->withDevice(device, [](scsitest::FakeDevice& f) {
    // The error is cleared so that a query would succeed if one were made, and the commands of the
    // earlier readings are dropped so that the last check sees just those of the next one.
    f.openError = 0;
    f.commands.clear();
  });
  EXPECT_EQ(readDiskDescription(root).attempts[2].status, DISK_DESCRIPTION_NOT_ASKED);
  transport->withDevice(device, [](scsitest::FakeDevice& f) { EXPECT_TRUE(f.commands.empty()); });
}

// The manager describes a device before announcing it only when asked to.
TEST(DescribeOnArrival, ListenersHearAnIdentifiedDeviceUnlessTheHostTurnsItOff) {
  EXPECT_TRUE(describeDiskDevicesOnArrival()) << "describing on arrival is on by default";
  testsupport::ScopedVolumeSource volumes;
  TempDir dir;
  dir.writeFile(QString("NANO/") + kDevice + "SysInfoExtended", fixture("nano_7g.SysInfoExtended.plist"));
  // Off comes first, then on. Each pass initializes the library, lets the same volume arrive and
  // shuts down again, so the second pass starts with no device left from the first.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    setDescribeDiskDevicesOnArrival(on);
    Initialize_Corvane();
    testsupport::DeviceCollector collector;
    testsupport::RecordingListener listener;
    // The hook is called by the detection, not by the test's own code, so the two values it stores
    // are read and written under this lock.
    std::mutex mutex;
    // Neither "unset" nor the -2 below is a value either pass expects, so a hook that never ran
    // cannot pass for a device without a description, which gives an empty serial number and
    // generation 0.
    QString serialAtArrival = "unset";
    int generationAtArrival = -2;
    listener.hook = [&](IPod_Event_Type e, IIPod* d) {
      if (e != IPOD_EVENT_ARRIVING) return;
      std::lock_guard<std::mutex> lock(mutex);
      serialAtArrival = d->getSerialNum();
      generationAtArrival = d->getGeneration();
    };
    GetIPodMedium()->registerIPodListener(&collector);
    GetIPodMedium()->registerIPodListener(&listener);
    ASSERT_TRUE(GetIPodMedium()->startIPodDetect());
    volumes.source().set({dir.path() + "/NANO"});
    // The hook stores its values at the arriving event, which comes before the connected one, so
    // they are in place when this wait ends.
    ASSERT_TRUE(listener.waitForEvent(IPOD_EVENT_CONNECTED));
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(serialAtArrival, on ? "DCYN90RWF0GR" : "");
      // Identified before the host has listed it.
      EXPECT_EQ(generationAtArrival, on ? GEN_NANO_7 : 0);
    }
    // Detection stops before the devices are deleted and before the listeners, which live in the
    // loop's body, go out of scope.
    GetIPodMedium()->stopDetect();
    collector.deleteAll(GetIPodMedium());
    Uninitialize_Corvane();
    // Empties the list of volumes, so that in the next pass the same path appears as a new volume.
    volumes.source().set({});
  }
  setDescribeDiskDevicesOnArrival(false);
  EXPECT_FALSE(describeDiskDevicesOnArrival());
  setDescribeDiskDevicesOnArrival(true);  // the default, for the tests after this one
}

}  // namespace
