// SPDX-License-Identifier: LGPL-2.1-or-later
// Capability queries, checksum types and the media kinds a device takes.
#include "knowledge_fixture.h"

using knowledge::FixedGenerationIPod;

namespace {

// Checks the capability answers, checksum types and accepted media kinds of IPod objects built for
// disk, mobile, recovery and DFU connections. The tests driven by generation walk the values of
// allGenerationValues() through FixedGenerationIPod and compare the answers with expectations
// spelled out here: a ladder of ranges for the checksum, one boolean expression for isSupportCDB
// and a map of kind sets for media. The ranges include both ends and lean on the numeric order of
// the enumerators. Only the last test starts the manager and lists a device, which it must unlist
// before shutting the manager down.
bool inRange(int g, int low, int high) { return g >= low && g <= high; }

// The first matching range wins and whatever matches none gets 0. GEN_IPAD_AIR_2 lies outside the
// range ending at GEN_IPAD_AIR_1 and the one starting at GEN_IPAD_PRO_1, so those two lines must
// not be merged.
int expectedChecksum(int g) {
  if (inRange(g, GEN_NANO_3, GEN_NANO_5)) return 1;
  if (inRange(g, GEN_NANO_6, GEN_NANO_7)) return 3;
  if (inRange(g, GEN_CLASSIC_1, GEN_CLASSIC_3)) return 1;
  if (inRange(g, GEN_TOUCH_1, GEN_TOUCH_3)) return 2;
  if (inRange(g, GEN_TOUCH_4, GEN_IPAD_AIR_1)) return 3;
  if (inRange(g, GEN_IPAD_PRO_1, GEN_IPAD_MINI_4)) return 3;
  if (g == GEN_IPHONE_1) return 2;
  if (inRange(g, GEN_IPHONE_4, GEN_IPHONE_XS_MAX)) return 3;
  return 0;  // video, iPad Air 2, iPhone 3G and 3GS, and everything else
}

}  // namespace

TEST(Capabilities, DiskModeDeviceAnswersByConnection) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_FALSE(device.isIPhoneFamily());
  EXPECT_FALSE(device.isSupportPhoto());
  EXPECT_FALSE(device.isSupportSMS());
  EXPECT_FALSE(device.isSupportWiffSyncing());
  EXPECT_FALSE(device.isSupportAirTraffic());
  EXPECT_FALSE(device.isATHDeivce());
  // The one query here that a disk connection answers with yes; mobile devices answer yes as well,
  // so it does not tell the two apart.
  EXPECT_TRUE(device.isSupportConcent());
}

TEST(Capabilities, MobileRecoveryAndDfuDevicesAnswerTrue) {
  IPod phone(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  // The handle addresses are made up and the phone has a null record, so these queries must answer
  // without following the pointer.
  IPod recovery(reinterpret_cast<am_recovery_device*>(0x10), IPOD_EVENT_RECOVERY_CONNECTED,
                IIPod::DEVICE_TYPE_MOBILE);
  IPod dfu(reinterpret_cast<am_recovery_device*>(0x20), IPOD_EVENT_DFU_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  for (IPod* device : {&phone, &recovery, &dfu}) {
    EXPECT_TRUE(device->isIPhoneFamily());
    EXPECT_TRUE(device->isSupportPhoto());
    EXPECT_TRUE(device->isSupportSMS());
    EXPECT_TRUE(device->isSupportWiffSyncing());
    EXPECT_TRUE(device->isSupportAirTraffic());
    EXPECT_TRUE(device->isATHDeivce());
    EXPECT_TRUE(device->isSupportConcent());
  }
}

TEST(Capabilities, InnerQueriesAreCalledThroughTheInterface) {
  // A device that overrides the family question changes photo and SMS too.
  FixedGenerationIPod device(GEN_CLASSIC_1, IIPod::DEVICE_TYPE_MOBILE);
  // Photo and SMS come out true while the two queries below stay false on the same object, so the
  // two pairs cannot share one source.
  EXPECT_TRUE(device.isSupportPhoto());
  EXPECT_TRUE(device.isSupportSMS());
  EXPECT_FALSE(device.isSupportWiffSyncing());  // follows the connection, not the family
  EXPECT_FALSE(device.isATHDeivce());
}

TEST(Capabilities, ChecksumTypeForEveryGeneration) {
  for (int g : knowledge::allGenerationValues()) {
    FixedGenerationIPod device(static_cast<IpodGeneration>(g));
    EXPECT_EQ(device.getChecksumType(), expectedChecksum(g)) << g;
  }
  // Literal numbers back up the ladder, in case it repeats a mistake of the code under test.
  // GEN_NANO_3 is the lower end of the first range and GEN_IPHONE_XS_MAX the upper end of the
  // last.
  FixedGenerationIPod nano2(GEN_NANO_2), nano3(GEN_NANO_3), air2(GEN_IPAD_AIR_2), xsMax(GEN_IPHONE_XS_MAX);
  EXPECT_EQ(nano2.getChecksumType(), 0);
  EXPECT_EQ(nano3.getChecksumType(), 1);
  EXPECT_EQ(air2.getChecksumType(), 0);
  EXPECT_EQ(xsMax.getChecksumType(), 3);
}

TEST(Capabilities, CdbByGeneration) {
  for (int g : knowledge::allGenerationValues()) {
    // For these six generations the answer depends on ProductVersion, so they are left to the next
    // test.
    const bool firmwareDecides = inRange(g, GEN_TOUCH_1, GEN_TOUCH_3) || inRange(g, GEN_IPHONE_1, GEN_IPHONE_3GS);
    if (firmwareDecides) continue;
    // The skipped generations never get here, which is why a plain lower bound at GEN_TOUCH_4 is
    // enough.
    const bool expected = inRange(g, GEN_NANO_5, GEN_NANO_7) || g >= GEN_TOUCH_4;
    FixedGenerationIPod device(static_cast<IpodGeneration>(g));
    device.insertAttribute("ProductVersion", "9");  // ignored outside the firmware test
    EXPECT_EQ(device.isSupportCDB(), expected) << g;
  }
}

TEST(Capabilities, CdbFirmwareTest) {
  // Only a text that is a whole number of at least 3 counts. "10" passes, so the comparison is
  // numeric and not by characters; "4.0" fails although its major number is high enough, because
  // of the dot.
  const struct {
    const char* version;  // null: no version known
    bool cdb;
  } cases[] = {
      {"3", true}, {"10", true}, {" 3", true}, {"2", false}, {"-5", false},
      {"3.1.2", false}, {"4.0", false}, {"", false}, {"x3", false}, {nullptr, false},
  };
  for (IpodGeneration g : {GEN_TOUCH_1, GEN_TOUCH_2, GEN_TOUCH_3, GEN_IPHONE_1, GEN_IPHONE_3G, GEN_IPHONE_3GS}) {
    for (const auto& c : cases) {
      // A new device for each of the 60 combinations, since insertAttribute keeps the first value
      // stored under a key.
      FixedGenerationIPod device(g);
      if (c.version) device.insertAttribute("ProductVersion", c.version);
      EXPECT_EQ(device.isSupportCDB(), c.cdb) << g << " " << (c.version ? c.version : "(none)");
    }
  }
}

TEST(MediaSupport, TableHoldsFifteenGenerations) {
  IPod first(QString("/media/a"), IIPod::DEVICE_TYPE_DISK);
  // This is a copy, so the comparison at the end shows whether building a second device changed
  // the shared table.
  const auto table = IPod::m_mapDeviceMediaSupport;
  EXPECT_EQ(table.size(), 15);
  EXPECT_TRUE(table.contains(GEN_UNKNOWN));
  EXPECT_FALSE(table.contains(GEN_VIDEO_1));
  IPod second(QString("/media/b"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(IPod::m_mapDeviceMediaSupport, table);
}

TEST(MediaSupport, DiskModeKindsByGeneration) {
  using Set = std::vector<int>;
  // Each set contains the one before it: video adds 1 to 4, 7 and 8 to basic, and full adds 11 to
  // video. Kind 9 is in none of them.
  const Set basic = {0, 5, 6, 10};
  const Set video = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
  const Set full = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
  const std::map<int, Set> listed = {
      {GEN_SHUFFLE_1, basic}, {GEN_SHUFFLE_2, basic}, {GEN_SHUFFLE_3, basic}, {GEN_SHUFFLE_4, basic},
      {GEN_NANO_1, basic},    {GEN_NANO_2, basic},    {GEN_NANO_3, video},    {GEN_NANO_4, video},
      {GEN_NANO_5, full},     {GEN_NANO_6, basic},    {GEN_NANO_7, full},     {GEN_CLASSIC_1, video},
      {GEN_CLASSIC_2, video}, {GEN_CLASSIC_3, video}, {GEN_UNKNOWN, basic},
  };
  for (int g : knowledge::allGenerationValues()) {
    const auto it = listed.find(g);
    // A generation that is not listed takes the basic kinds, the same set as GEN_UNKNOWN.
    const Set& kinds = it == listed.end() ? basic : it->second;
    FixedGenerationIPod device(static_cast<IpodGeneration>(g));
    // Running to 15 goes past the highest listed kind, so 12 to 15 must be refused for every
    // generation.
    for (int kind = 0; kind <= 15; ++kind) {
      const bool expected = std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
      EXPECT_EQ(device.isSupportMediaType(static_cast<IIPod::DeviceMediaType>(kind)), expected)
          << "generation " << g << " kind " << kind;
    }
  }
  FixedGenerationIPod video1(GEN_VIDEO_1), nano6(GEN_NANO_6);
  EXPECT_TRUE(video1.isSupportMediaType(IIPod::MEDIA_TYPE_5));
  EXPECT_FALSE(video1.isSupportMediaType(IIPod::MEDIA_TYPE_1));
  EXPECT_FALSE(nano6.isSupportMediaType(IIPod::MEDIA_TYPE_1));
  // A lookup that added a default entry for GEN_VIDEO_1 or another unlisted generation would push
  // the count above 15.
  EXPECT_EQ(IPod::m_mapDeviceMediaSupport.size(), 15);  // queries insert nothing
}

TEST(MediaSupport, MobileDevicesTakeEveryKind) {
  IPod phone(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  IPod recovery(reinterpret_cast<am_recovery_device*>(0x10), IPOD_EVENT_RECOVERY_CONNECTED,
                IIPod::DEVICE_TYPE_MOBILE);
  // Includes 9 and 12 to 15, which no disk-mode generation above accepts, so the table cannot be
  // what decides for mobile devices.
  for (int kind = 0; kind <= 15; ++kind) {
    EXPECT_TRUE(phone.isSupportMediaType(static_cast<IIPod::DeviceMediaType>(kind))) << kind;
    EXPECT_TRUE(recovery.isSupportMediaType(static_cast<IIPod::DeviceMediaType>(kind))) << kind;
  }
}

TEST(MediaSupport, ListedDiskDeviceUsesItsLookedUpGeneration) {
  Initialize_Corvane();
  auto* manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
  ASSERT_NE(manager, nullptr);
  IPod nano5(QString("/media/nano5"), IIPod::DEVICE_TYPE_DISK);
  nano5.insertAttribute("ModelNumber", "MC027");
  manager->addIpodToList(&nano5);
  // Kind 11 is only in the full set. A failed lookup would leave the basic set and refuse it, so
  // this shows that the model number was resolved through the list.
  EXPECT_TRUE(nano5.isSupportMediaType(IIPod::MEDIA_TYPE_11));
  EXPECT_FALSE(nano5.isSupportMediaType(IIPod::MEDIA_TYPE_9));
  EXPECT_FALSE(nano5.isSupportMediaType(IIPod::MEDIA_TYPE_12));
  // The list was given the address of a local object, so the device is taken off while it is still
  // alive.
  manager->removeIPodFromList(&nano5);
  Uninitialize_Corvane();
}
