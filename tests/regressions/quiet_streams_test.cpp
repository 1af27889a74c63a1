// SPDX-License-Identifier: LGPL-2.1-or-later
// Only the log speaks: around every entry point called here, successes and
// failures alike, file descriptors 1 and 2 are captured and must stay empty,
// while the log sink receives the library's lines. A host that speaks a
// protocol on its standard output depends on it.
#include "fake_scsi.h"
#include "std_capture.h"
#include "test_support.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>
#include <zephlin/testing.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

namespace {

// Runs `calls` with descriptors 1 and 2 captured; fails when anything
// reached either of them.
void expectQuiet(const char* what, const std::function<void()>& calls) {
  // Both strings outlive the inner block, so the comparisons run after the capture object has gone
  // out of scope.
  std::string out, err;
  {
    scsitest::StdCapture capture;
    // ASSERT leaves only this helper, with the calls not made; the calling test goes on to its
    // next statement.
    ASSERT_TRUE(capture.active()) << what << ": the descriptors could not be captured";
    // gtest reports a failed expectation on standard output by default, so a failure inside the
    // calls lands in the capture too and fails the quiet check with it.
    calls();
    out = capture.out();
    err = capture.err();
  }
  EXPECT_EQ(out, "") << what << " wrote on standard output";
  EXPECT_EQ(err, "") << what << " wrote on standard error";
}

// Every getter of a device, as a host calls them after an arrival.
void readEveryGetter(IIPod* d) {
  // Results are dropped, since only what the calls print is judged here. The pointer must not be
  // null.
  d->getName();
  d->getGenerationName();
  d->getSerialNum();
  d->getModelNum();
  d->getFileSystem();
  d->getSoftwareVersion();
  d->getFirewireid();
  d->getProductType();
  d->getMountPoint();
  d->getBaseUDID();
  d->getFamilyID();
  d->getInfo4Feedback();
  d->getDeviceColor();
  d->getECID();
  bool encrypted = false;
  d->checkBackupEncrypted(encrypted);
  d->getChecksumType();
  d->getGeneration();
  d->getSupportPhotoArtworkFmts();
  d->getSupportCovrArtworkFmts();
  d->getUsedTotalSpaceKB();
  d->getUsedFreeSpaceKB();
  d->isSupportPhoto();
  d->isSupportSMS();
  d->isATHDeivce();
  d->isIPhoneFamily();
  d->isSupportWiffSyncing();
  d->isSupportCDB();
}

// Puts a fake SCSI transport beside the simulated mobile backend, so one fixture serves disk-mode
// and mobile devices. The disk tests build their volumes with classicVolume; the mobile test works
// on `sim` alone.
class QuietStreams : public testsupport::SimulatedBridgeTest {
 protected:
  void SetUp() override {
    SimulatedBridgeTest::SetUp();
    transport = std::make_shared<scsitest::FakeScsiTransport>();
    setScsiTransport(transport);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the fake leaves the library before the base class takes down its
    // own part.
    setScsiTransport(nullptr);
    SimulatedBridgeTest::TearDown();
  }
  // A disk-mode volume whose SCSI device answers with the classic's
  // description, or refuses to be opened.
  QString classicVolume(int openError = 0) {
    // Zero picks the folder IPOD and the disk sdz, another value Denied and sdy, so one test can
    // hold a volume of each kind at once.
    const QString root = dir.mkdir(openError ? "Denied" : "IPOD");
    dir.mkdir((openError ? "Denied" : "IPOD") + QString("/iPod_Control/Device"));
    // The mount path is the same root that is returned, which is how a query by that path finds
    // the disk.
    auto device = transport->addDevice(openError ? "sdy" : "sdz", root.toStdString());
    const std::string xml = testsupport::dataBytes("sysinfo/classic_6g.SysInfoExtended.plist").toStdString();
    // The pages are scripted in both cases, but with an error such as EACCES the transport's open
    // gives no channel, so nobody gets to read them.
    transport->withDevice(device, [&](scsitest::FakeDevice& f) {
      scsitest::serveText(f, xml);
      f.openError = openError;
    });
    return root;
  }

  testsupport::LogCapture log;
  testsupport::TempDir dir;
  std::shared_ptr<scsitest::FakeScsiTransport> transport;
};

}  // namespace

TEST_F(QuietStreams, PlainFunctionsTheManagerAndTheDeviceGetters) {
  const QString ipod = classicVolume();
  expectQuiet("the plain functions, the manager and the getters", [&] {
    DLLVersion();
    itunesVersion();
    setiTunesVer(nullptr);
    setiTunesVer("not a version");
    ipod_generation_from_udid(nullptr);
    ipod_generation_from_udid("not an identifier");
    unsigned char key[64] = {};
    GetFirstKeyValue(nullptr, key);
    GetFirstKeyValue("<no plist", key);
    Initialize_Corvane();
    auto* medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
    // Leaves only the lambda; expectQuiet still compares what was captured up to here.
    ASSERT_NE(medium, nullptr);
    testsupport::DeviceCollector collector;
    testsupport::RecordingListener listener;
    medium->registerIPodListener(&collector);
    medium->registerIPodListener(&listener);
    // The scanner finds the volume, describes the device over SCSI and
    // announces it; then the same by hand for a volume and for nothing.
    testsupport::ScopedVolumeSource volumes;
    // The volume is in place before detection starts, so the scan has something to find.
    volumes.source().set({ipod});
    EXPECT_TRUE(medium->startIPodDetect());
    // Detection runs on a thread of its own, so the arrival is waited for by polling the recorded
    // events.
    EXPECT_TRUE(testsupport::waitUntil([&] {
      for (const testsupport::RecordedEvent& e : listener.events())
        if (e.event == IPOD_EVENT_CONNECTED) return true;
      return false;
    }));
    medium->stopDetect();
    medium->addIPodByMountPoint(ipod, IIPod::DEVICE_TYPE_DISK, nullptr);
    medium->addIPodByMountPoint(dir.path() + "/not-there", IIPod::DEVICE_TYPE_DISK, nullptr);
    medium->addIPodByMountPoint("", IIPod::DEVICE_TYPE_MOBILE, nullptr);
    // One device can stand in several events; the set makes sure its getters are read once.
    std::set<IIPod*> announced;
    for (const testsupport::RecordedEvent& e : listener.events())
      if (e.device) announced.insert(e.device);
    // With no device the loop below would do nothing and the getters would pass unread.
    EXPECT_FALSE(announced.empty());
    for (IIPod* d : announced) {
      medium->addIpodToList(d);
      readEveryGetter(d);
    }
    medium->getIPodByMountPoint("/no/such/volume");
    medium->removeIPodByMountPoint("/no/such/volume");
    medium->getIPodCount();
    collector.deleteAll(medium);
    Uninitialize_Corvane();
  });
  // Shows that the library did speak during the calls, and that its lines went to the log.
  EXPECT_TRUE(log.contains("CHKIPOD", 1, "started the thread"));
}

TEST_F(QuietStreams, TheScsiQueryAndTheDiskDescriptionReader) {
  const QString ipod = classicVolume();
  const QString denied = classicVolume(EACCES);
  expectQuiet("the SCSI query and the description reader", [&] {
    // Each result goes straight to freexmldata, which also takes the null that a failed query
    // returns.
    freexmldata(GetiPodInfoPlistByVolume(ipod.toUtf8().constData()));
    freexmldata(GetiPodInfoPlistByVolume(denied.toUtf8().constData()));
    freexmldata(GetiPodInfoPlistByVolume("/no/such/volume"));
    freexmldata(GetiPodInfoPlistByDeviceID(nullptr));
    // The parameter is a pointer to non-const char, so the name needs an array of its own. No disk
    // sdq was added, so the lookup finds no entry.
    char unknown[] = "sdq9";
    freexmldata(GetiPodInfoPlistByDeviceID(unknown));
    // Far above the fake's entries: two devices use 100 to 102 and 110 to 112.
    freexmldata(GetiPodInfoPlistByServiceID(99999));
    readDiskDescription(ipod);
    readDiskDescription(denied);
    readDiskDescription(dir.path() + "/not-there");
  });
  // The query's own lines, the denial's among them, went to the log.
  size_t scsiLines = 0;
  for (const testsupport::LogLine& line : log.lines())
    if (line.tag == "SCSI") ++scsiLines;
  EXPECT_GE(scsiLines, 3u);
  // This line comes from the lookup of the unknown name sdq9.
  EXPECT_TRUE(log.contains("SCSI", 1, "IOServiceGetMatchingServices returned a NULL iterator"));
}

TEST_F(QuietStreams, TheMobileHelpersOnTheSimulatedBackend) {
  am_device* handle = sim->addDevice("udid-quiet");
  sim->setDomainXml(handle, "", "<plist><dict><key>DeviceName</key><string>Phone</string></dict></plist>");
  sim->attach(handle);
  sim->addDirectory(handle, "/Photos");
  sim->addFile(handle, "/Photos/a.jpg", "JPEGDATA");
  // The record gets its file service only inside the capture below, once the device is connected
  // and its session started. The second record stays zeroed.
  _mobile_t record{};
  record.device = handle;
  _mobile_t unconnected{};
  expectQuiet("the mobile helpers", [&] {
    AMDeviceConnect(handle);
    AMDeviceStartSession(handle);
    record.afcHandle = sim->openFileService(handle);
    // Each helper runs with a usable record, an empty one and none at all. The cast gives the list
    // a single element type, without which it would not compile.
    for (_mobile_t* r : {&record, &unconnected, static_cast<_mobile_t*>(nullptr)}) {
      int size = 0;
      freexmldata(getplistfromDevice(r, &size));
      char identifier[64] = {};
      getIdentifierbymobile(r, identifier);
      mobile_mkdir("/Photos/new", r);
      mobile_fileexists("/Photos/a.jpg", r);
      mobile_direxists("/Photos", r);
      // The source does not exist, so this is a failing call even for the usable record.
      mobile_rename("/Photos/missing", "/Photos/b", r);
      unsigned long length = 0;
      getFileSize(r, "/Photos/a.jpg", &length);
      // Starts null, so freexmldata below has a defined pointer even if the read stores nothing.
      char* buffer = nullptr;
      readFileMobile(r, "/Photos/a.jpg", &buffer, &length);
      freexmldata(buffer);
      beginSync(r);
      endSync(r);
      rename_device(r, "Renamed");
      isiPhoneBackupEncrypted(r);
      isContactSyncByiCloud(r);
      isSupportWiffSyncing(r);
    }
    char identifier[64] = {};
    getIdentifier(handle, identifier);
    getIdentifier(nullptr, identifier);
  });
  EXPECT_FALSE(log.lines().empty());
}
