// SPDX-License-Identifier: LGPL-2.1-or-later
// The generation of a listed device, its cached generation and name, the
// diagnostic text of an unidentified device, and the identity getters.
#include "knowledge_fixture.h"

using knowledge::FixedGenerationIPod;
using knowledge::ManagerTest;

using DeviceGeneration = ManagerTest;

// Checks how a listed device gets its generation from its attributes, both through getGeneration
// and through ipod_generation_from_udid, and what the device then keeps. Tests on the ManagerTest
// fixture list devices with disk() or mobile(), because the lookup finds a device by its exact
// mount point in the manager's list. Others use FixedGenerationIPod to set the generation directly
// and look only at the name or the diagnostic text. The last group needs neither and reads the
// identity getters against the attribute tree.
TEST_F(DeviceGeneration, DiskModeTriesSerialFamilyModelThenProductType) {
  // Each case drops or spoils one source so that the next one decides. "8K6123ABYMV" is a known
  // serial and "8K6123ABZZZ" is not; "MA079LL/A" is not recognised as a model number, so that case
  // goes on to the product type.
  const struct {
    const char* what;
    Attributes attributes;
    int generation;
  } cases[] = {
      {"known serial wins over model and product type",
       {{"SerialNumber", "8K6123ABYMV"}, {"ModelNumber", "MC293"}, {"ProductType", "iPod5,1"}},
       GEN_CLASSIC_1},
      {"unknown serial of family 18 is a seventh-generation nano",
       {{"SerialNumber", "8K6123ABZZZ"}, {"FamilyID", "18"}, {"ModelNumber", "MC293"}},
       GEN_NANO_7},
      {"family must be exactly 18",
       {{"SerialNumber", "8K6123ABZZZ"}, {"FamilyID", "180"}, {"ModelNumber", "MC293"}},
       GEN_CLASSIC_3},
      {"family is not consulted without a serial number",
       {{"FamilyID", "18"}, {"ModelNumber", "MC293"}},
       GEN_CLASSIC_3},
      {"without serial or model the product type decides",
       {{"SerialNumber", "8K6123ABZZZ"}, {"ModelNumber", "MA079LL/A"}, {"ProductType", "iPod5,1"}},
       GEN_TOUCH_5},
      {"family 18 without serial number falls to the product type",
       {{"FamilyID", "18"}, {"ProductType", "iPhone7,2"}},
       GEN_IPHONE_6},
      {"nothing known", {{"SerialNumber", "12"}, {"ModelNumber", "X"}}, 0},
      {"empty tree", {}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No case unlists its device, so each needs a mount point of its own for the lookup to find
    // the right one.
    const QString path = QString("/media/iPod %1").arg(n++);
    IPod* device = disk(path, c.attributes);
    // The lookup by key and the device's own answer have to agree.
    EXPECT_EQ(ipod_generation_from_udid(path.toUtf8().constData()), c.generation);
    EXPECT_EQ(device->getGeneration(), c.generation);
  }
}

TEST_F(DeviceGeneration, PhoneFamilySkipsSerialAndFamily) {
  // The serial suffix and family would make a disk-mode device a classic or
  // a nano; a phone is identified by its model number first.
  IPod* phone = mobile("00008020-001A2B3C4D5E6F70",
                       {{"SerialNumber", "8K6123ABYMV"}, {"FamilyID", "18"}, {"ModelNumber", "MD297"},
                        {"ProductType", "iPhone7,2"}});
  // The product type alone would give GEN_IPHONE_6, so this also shows that the model number comes
  // before it.
  EXPECT_EQ(phone->getGeneration(), GEN_IPHONE_5);
  EXPECT_EQ(ipod_generation_from_udid("00008020-001A2B3C4D5E6F70"), GEN_IPHONE_5);

  // Without a model number the product type decides; serial and family are still passed over, or
  // this would be a classic or a nano.
  IPod* pad = mobile("pad-1", {{"SerialNumber", "8K6123ABYMV"}, {"FamilyID", "18"}, {"ProductType", "iPad7,11"}});
  EXPECT_EQ(pad->getGeneration(), GEN_IPAD_PRO_2);
}

TEST_F(DeviceGeneration, PhoneWithoutMountPointIsFoundByItsIdentifierWithoutHyphens) {
  IPod* phone = mobile("", {{"UniqueDeviceID", "ab-cd-ef"}, {"ProductType", "iPhone11,8"}});
  // With an empty mount point the identifier takes its place, "ab-cd-ef" becoming "abcdef", and
  // that is the key the device is listed under.
  EXPECT_EQ(phone->getMountPoint(), "abcdef");
  EXPECT_EQ(phone->getFirewireid(), "abcdef");
  EXPECT_EQ(phone->getGeneration(), GEN_IPHONE_XR);
  EXPECT_EQ(ipod_generation_from_udid("ab-cd-ef"), 0);  // the registry compares exactly
}

TEST_F(DeviceGeneration, UnlistedDeviceReportsZeroAndAsksAgainEveryCall) {
  IPod* device = disk("/media/later", {{"ModelNumber", "MB029"}}, /*list=*/false);
  EXPECT_EQ(device->getGeneration(), 0);
  // Asked twice because a result of 0 must not be cached; otherwise the device could not be
  // identified once it is listed.
  EXPECT_EQ(device->getGeneration(), 0);
  EXPECT_EQ(ipod_generation_from_udid("/media/later"), 0);
  manager->addIpodToList(device);  // the next call looks again and finds it
  EXPECT_EQ(device->getGeneration(), GEN_CLASSIC_1);
  manager->removeIPodFromList(device);  // a found generation stays
  EXPECT_EQ(device->getGeneration(), GEN_CLASSIC_1);
}

TEST_F(DeviceGeneration, RegistryKeyEdgeCases) {
  disk("/media/a", {{"ModelNumber", "MB029"}});
  EXPECT_EQ(ipod_generation_from_udid(nullptr), 0);
  EXPECT_EQ(ipod_generation_from_udid(""), 0);
  // A trailing space or a difference in case is enough to miss, as keys are neither trimmed nor
  // folded.
  EXPECT_EQ(ipod_generation_from_udid("/media/a "), 0);
  EXPECT_EQ(ipod_generation_from_udid("/MEDIA/A"), 0);
  EXPECT_EQ(ipod_generation_from_udid("/media/a"), GEN_CLASSIC_1);
  // A mobile device with neither mount point nor identifier has no key.
  IPod* keyless = mobile("", {{"ProductType", "iPhone7,2"}});
  // The product type would identify it, but without a key the lookup has nothing to search for.
  EXPECT_EQ(keyless->getGeneration(), 0);
}

TEST(DeviceGenerationWithoutManager, GivesZero) {
  // Shuts down any manager left from an earlier test, since this one needs GetIPodMedium() to give
  // null.
  Uninitialize_Corvane();
  ASSERT_EQ(GetIPodMedium(), nullptr);
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  device.insertAttribute("ModelNumber", "MB029");
  EXPECT_EQ(ipod_generation_from_udid("/media/x"), 0);
  EXPECT_EQ(device.getGeneration(), 0);
  EXPECT_TRUE(device.getGenerationName().isEmpty());
}

TEST_F(DeviceGeneration, NameOfAnIdentifiedDeviceIsKept) {
  IPod* phone = mobile("xr", {{"ProductType", "iPhone11,8"}});
  EXPECT_EQ(phone->getGenerationName(), "iPhone XR");
  // After this the lookup would fail, so the second answer can only come from what the first call
  // stored.
  manager->removeIPodFromList(phone);
  EXPECT_EQ(phone->getGenerationName(), "iPhone XR");
}

TEST(GenerationName, IsAskedForUntilTheGenerationIsNotZero) {
  FixedGenerationIPod regular(GEN_REGULAR_1);
  EXPECT_TRUE(regular.getGenerationName().isEmpty());
  EXPECT_TRUE(regular.getGenerationName().isEmpty());
  // GEN_REGULAR_1 is generation 0, which reads as "not known yet", so each call for the name asks
  // for the generation again. Any other value is asked for once, as the next block shows.
  EXPECT_EQ(regular.asked.load(), 2);  // "Regular (1st Gen.)" is never produced

  FixedGenerationIPod xr(GEN_IPHONE_XR);
  EXPECT_EQ(xr.getGenerationName(), "iPhone XR");
  EXPECT_EQ(xr.getGenerationName(), "iPhone XR");
  EXPECT_EQ(xr.asked.load(), 1);

  FixedGenerationIPod unknown(GEN_UNKNOWN);
  // GEN_UNKNOWN is not 0 and has a name of its own, unlike the empty name of generation 0.
  EXPECT_EQ(unknown.getGenerationName(), "Unknown");
}

TEST(Feedback, IdentifiedDeviceGivesAnEmptyText) {
  FixedGenerationIPod device(GEN_NANO_7);
  // Needed for the empty result: without a product type even an identified device is described.
  device.insertAttribute("ProductType", "iPod-nano");
  EXPECT_TRUE(device.getInfo4Feedback().isEmpty());
  EXPECT_EQ(device.getGenerationName(), "iPod nano 7");
}

TEST(Feedback, UnidentifiedDeviceIsDescribedByFourFields) {
  // The text keeps its four labels even when the values are empty. In the last case, filling the
  // places one after another would replace the "%2" that came in with the model number, so the
  // values must go in together.
  const struct {
    const char* what;
    IpodGeneration generation;
    std::vector<std::pair<const char*, const char*>> attributes;
    const char* text;
  } cases[] = {
      {"generation unknown", GEN_UNKNOWN,
       {{"ModelNumber", "MA079"}, {"SerialNumber", "2Z5380FZSAY"}, {"ProductType", "iPod"}, {"FamilyID", "4"}},
       "MNS:MA079_SN:2Z5380FZSAY_PT:iPod_FID:4"},
      {"no product type", GEN_PHOTO, {{"ModelNumber", "MA079"}}, "MNS:MA079_SN:_PT:_FID:"},
      {"generation 0 has no name", GEN_REGULAR_1, {{"ProductType", "iPod"}}, "MNS:_SN:_PT:iPod_FID:"},
      {"all empty", GEN_UNKNOWN, {}, "MNS:_SN:_PT:_FID:"},
      {"place markers in values are copied as they are", GEN_UNKNOWN,
       {{"ModelNumber", "%2"}, {"SerialNumber", "%1"}, {"ProductType", "%4%3"}, {"FamilyID", "x"}},
       "MNS:%2_SN:%1_PT:%4%3_FID:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedGenerationIPod device(c.generation);
    for (const auto& kv : c.attributes) device.insertAttribute(kv.first, kv.second);
    EXPECT_EQ(device.getInfo4Feedback(), c.text);
  }
}

TEST_F(DeviceGeneration, FeedbackOfAListedDeviceLooksItsGenerationUp) {
  IPod* device = disk("/media/fb", {{"ModelNumber", "MC293"}, {"SerialNumber", "8K6123ABZZZ"}});
  // Identified, but without a product type the device is still described.
  EXPECT_EQ(device->getInfo4Feedback(), "MNS:MC293_SN:8K6123ABZZZ_PT:_FID:");
  EXPECT_EQ(device->getGenerationName(), "Classic");
}

TEST(Identity, DiskModeDeviceWithAnEmptyTree) {
  IPod device(QString("/media/My iPod"), IIPod::DEVICE_TYPE_DISK);
  // Without a label read from the volume, the folder names the device.
  EXPECT_EQ(device.getName(), "My iPod");
  EXPECT_EQ(IPod(QString("/run/media/u/IPOD/"), IIPod::DEVICE_TYPE_DISK).getName(), "IPOD");
  device.insertAttribute("DeviceName", "Label");
  EXPECT_EQ(device.getName(), "Label");
  for (const QString& value : {device.getSerialNum(), device.getModelNum(), device.getFileSystem(),
                               device.getSoftwareVersion(), device.getProductType(), device.getBaseUDID(),
                               device.getFamilyID(), device.getDeviceColor()})
    EXPECT_TRUE(value.isEmpty());
  EXPECT_EQ(device.getMountPoint(), "/media/My iPod");
  EXPECT_EQ(device.getFirewireid(), "/media/My iPod");
  EXPECT_EQ(device.getECID(), 0u);
}

TEST(Identity, EachGetterReadsItsKey) {
  IPod device(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  // Pairs each key with a pointer to the getter that should read it, so one loop can cover all
  // nine.
  const std::pair<const char*, QString (IPod::*)()> getters[] = {
      {"DeviceName", &IPod::getName},          {"SerialNumber", &IPod::getSerialNum},
      {"ModelNumber", &IPod::getModelNum},     {"VolumeFormat", &IPod::getFileSystem},
      {"ProductVersion", &IPod::getSoftwareVersion}, {"ProductType", &IPod::getProductType},
      {"UniqueDeviceID", &IPod::getBaseUDID},  {"FamilyID", &IPod::getFamilyID},
      {"DeviceEnclosureColor", &IPod::getDeviceColor},
  };
  // Each value is its own key plus an accented letter in UTF-8. A getter that read the wrong key
  // would return another key's name, and one that decoded the bytes as Latin-1 would return two
  // characters for the one.
  for (const auto& g : getters) device.insertAttribute(g.first, (QString(g.first) + "-\xC3\xA9").toUtf8().constData());
  for (const auto& g : getters) EXPECT_EQ((device.*g.second)(), QString(g.first) + QString::fromUtf8("-\xC3\xA9"));
  // With no mount point the identifier stands in, without its hyphens.
  EXPECT_EQ(device.getMountPoint(), QString::fromUtf8("UniqueDeviceID\xC3\xA9"));
  EXPECT_EQ(device.getFirewireid(), device.getMountPoint());
  EXPECT_EQ(device.getECID(), 0u);  // no record attached
}

TEST(Identity, InsertAttributeKeepsTheFirstValueAndIgnoresNulls) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  device.insertAttribute(nullptr, "v");
  device.insertAttribute("SerialNumber", nullptr);
  // A null key or a null value adds nothing, not even an empty entry.
  EXPECT_TRUE(device.getAllDeviceInfos().isEmpty());
  device.insertAttribute("SerialNumber", "first");
  device.insertAttribute("SerialNumber", "second");
  // The second insert under the same key is ignored and does not overwrite.
  EXPECT_EQ(device.getSerialNum(), "first");
  device.insertAttribute("", "empty key");
  const auto infos = device.getAllDeviceInfos();
  // The ignored calls left no trace: only "SerialNumber" and the empty key are there. An empty key
  // is valid, unlike a null one.
  ASSERT_EQ(infos.size(), 2);
  EXPECT_EQ(infos.value("").value, "empty key");
  EXPECT_TRUE(infos.value("SerialNumber").children.isEmpty());
}
