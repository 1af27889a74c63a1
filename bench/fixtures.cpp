// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

namespace {

// The dictionary takes ownership of the value, so it must not be freed or put into a second
// container afterwards. Freeing the root releases whatever was set below it.
void set(plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); }
// libplist copies the text, so a temporary string may be passed. The copy ends at the first zero
// byte; binary content belongs in setData.
void setString(plist_t dict, const char* key, const std::string& value) {
  set(dict, key, plist_new_string(value.c_str()));
}
void setUint(plist_t dict, const char* key, uint64_t value) { set(dict, key, plist_new_uint(value)); }
void setBool(plist_t dict, const char* key, bool value) { set(dict, key, plist_new_bool(value ? 1 : 0)); }
// Fills a data node with a repeatable pattern, so runs work on identical bytes without stored
// samples.
void setData(plist_t dict, const char* key, size_t length, unsigned char seed) {
  std::string bytes(length, '\0');
  // The sum is cut to one byte. With seed 3 the bytes run 3, 34, 65 and so on; at i = 9 the sum
  // 282 wraps to 26. As 31 is odd, the pattern repeats after 256 bytes.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 31);
  set(dict, key, plist_new_data(bytes.data(), bytes.size()));
}

// One artwork format description as a device lists it.
plist_t formatDescription(int formatId, int width, int height, const char* pixelFormat, bool jpeg) {
  // The caller owns the dictionary until it is placed in a container; formatArray hands it over at
  // once.
  plist_t f = plist_new_dict();
  setUint(f, "FormatId", formatId);
  setUint(f, "RenderWidth", width);
  setUint(f, "RenderHeight", height);
  setString(f, "PixelFormat", pixelFormat);
  // Varies the flag by id: 3006 is cropped and 3005 is not.
  setBool(f, "Crop", formatId % 2 == 0);
  setBool(f, "AlignRowBytes", true);
  setUint(f, "RowBytesAlignment", 16);
  setUint(f, "OffsetAlignment", 4096);
  // 4294967295 does not fit a signed 32-bit integer. setFormate reads this key as unsigned and
  // splits it into four bytes of 255.
  setUint(f, "BackColor", 0xFFFFFFFF);
  setUint(f, "Rotation", 0);
  setUint(f, "BottomInset", 0);
  setUint(f, "TopInset", 0);
  setUint(f, "LeftInset", 0);
  setUint(f, "RightInset", 0);
  setUint(f, "ColorAdjustment", 0);
  set(f, "GammaAdjustment", plist_new_real(2.2));
  // For the pixel format text 4C353535 a nonzero order makes setFormate choose
  // PIXEL_FORMAT_L555_PIXEL_ORDER. In the JPEG case the key is present but not consulted.
  setUint(f, "PixelOrder", 1);
  setBool(f, "Interlaced", false);
  // The two branches leave different keys out, which exercises setFormate's handling of absent
  // entries: a key that is missing reads as 0.
  if (jpeg) {
    setUint(f, "Quality", 90);
    setBool(f, "SeparateFile", true);
  } else {
    setUint(f, "DisplayWidth", width);
    // Derived from the id without checking that such a format is listed: 3005 names 3006, which
    // exists, but 3011 names 3012, which does not.
    setUint(f, "AssociatedFormat", formatId + 1);
  }
  return f;
}

// Each row is id, width, height. The count must be the number of rows, as the pointer no longer
// carries the array's length.
plist_t formatArray(const int (*formats)[3], size_t count) {
  plist_t array = plist_new_array();
  for (size_t i = 0; i < count; ++i) {
    // Width 0 marks a JPEG row: {4035, 0, 0} gets the JPEG pixel format text and the JPEG keys,
    // while {4032, 32, 32} gets the other set.
    const bool jpeg = formats[i][1] == 0;
    plist_array_append_item(array,
                            formatDescription(formats[i][0], formats[i][1], formats[i][2], jpeg ? "6A706567" : "4C353535", jpeg));
  }
  return array;
}

}  // namespace

// The caller owns the returned tree and frees it with plist_free once its contents have been taken
// over, as the artwork benchmark does after parseDictionary.
plist_t makeDefaultDomain() {
  plist_t d = plist_new_dict();
  // Identity and software.
  setString(d, "ActivationState", "Activated");
  setBool(d, "ActivationStateAcknowledged", true);
  setString(d, "BasebandActivationTicketVersion", "V2");
  // Above 2147483647, so a reader that goes through a signed 32-bit integer would not keep this
  // value.
  setUint(d, "BasebandCertId", 3840149528);
  setUint(d, "BasebandChipID", 1769697);
  setData(d, "BasebandKeyHashInformation", 64, 3);
  setData(d, "BasebandMasterKeyHash", 32, 5);
  setData(d, "BasebandRegionSKU", 4, 7);
  setData(d, "BasebandSerialNumber", 4, 9);
  setString(d, "BasebandStatus", "BBInfoAvailable");
  setString(d, "BasebandVersion", "4.02.01");
  setString(d, "BluetoothAddress", "a4:83:e7:12:34:56");
  setUint(d, "BoardId", 14);
  setBool(d, "BootSessionID", false);
  setString(d, "BrickState", "");
  setString(d, "BuildVersion", "17C54");
  setString(d, "CPUArchitecture", "arm64e");
  setString(d, "CarrierBundleInfoArray", "");
  setUint(d, "CertID", 1234567890);
  setUint(d, "ChipID", 32800);
  setData(d, "ChipSerialNo", 16, 11);
  setString(d, "DeviceClass", "iPhone");
  setString(d, "DeviceColor", "1");
  setString(d, "DeviceName", "Someone's iPhone");
  setData(d, "DeviceCertificate", 1600, 13);
  setData(d, "DevicePublicKey", 426, 17);
  // Needs the full 64 bits. It is also above 2 to the power of 53, so passing it through a double
  // would lose its last digits.
  setUint(d, "DieID", 1234567890123456789ULL);
  setString(d, "EthernetAddress", "a4:83:e7:12:34:57");
  setString(d, "FirmwareVersion", "iBoot-5540.60.3");
  setUint(d, "FusingStatus", 3);
  setString(d, "HardwareModel", "D331pAP");
  setString(d, "HardwarePlatform", "t8020");
  setBool(d, "HasSiDP", true);
  setBool(d, "HostAttached", true);
  setString(d, "HumanReadableProductVersionString", "13.3");
  setString(d, "IntegratedCircuitCardIdentity", "8901410123456789012");
  setString(d, "InternationalMobileEquipmentIdentity", "356789101234567");
  setString(d, "InternationalMobileEquipmentIdentity2", "356789101234575");
  setString(d, "InternationalMobileSubscriberIdentity", "310410123456789");
  setBool(d, "InternationalMobileSubscriberIdentityOverride", false);
  setString(d, "MLBSerialNumber", "F3X9876543210ABCD");
  setString(d, "MobileEquipmentIdentifier", "35678910123456");
  setString(d, "MobileSubscriberCountryCode", "310");
  setString(d, "MobileSubscriberNetworkCode", "410");
  setString(d, "ModelNumber", "MT5D2");
  setUint(d, "NonVolatileRAM", 0);
  setString(d, "PartitionType", "GUID_partition_scheme");
  setString(d, "PasswordProtected", "");
  setString(d, "PhoneNumber", "+1 (555) 123-4567");
  setBool(d, "PkHash", false);
  setString(d, "ProductName", "iPhone OS");
  setString(d, "ProductType", "iPhone11,6");
  setString(d, "ProductVersion", "13.3");
  setUint(d, "ProductionSOC", 1);
  setString(d, "ProtocolVersion", "2");
  setData(d, "ProximitySensorCalibration", 96, 19);
  setString(d, "RegionInfo", "LL/A");
  setString(d, "ReleaseType", "");
  setString(d, "SIMGID1", "");
  setString(d, "SIMGID2", "");
  setString(d, "SIMStatus", "kCTSIMSupportSIMStatusReady");
  setString(d, "SIMTrayStatus", "kCTSIMSupportSIMTrayInsertedSIM");
  setString(d, "SerialNumber", "F2LXK0AAKPHG");
  setString(d, "SoftwareBehavior", "AAAAAAAAAAAAAAAAAAAAAA==");
  setString(d, "SoftwareBundleVersion", "");
  setUint(d, "TelephonyCapability", 1);
  // A number delivered as text: the node is a string, and reading it with the unsigned integer
  // getter would not give the value.
  setString(d, "TimeIntervalSince1970", "1577836800");
  setString(d, "TimeZone", "America/Los_Angeles");
  setUint(d, "TimeZoneOffsetFromUTC", 0);
  setBool(d, "TrustedHostAttached", true);
  setString(d, "UniqueChipID", "1234567890123456");
  setString(d, "UniqueDeviceID", "00008020-001234567890002E");
  setBool(d, "UseRaptorCerts", false);
  setBool(d, "Uses24HourClock", false);
  setString(d, "WiFiAddress", "a4:83:e7:12:34:58");
  setString(d, "WirelessBoardSerialNumber", "3D9A1B2C3D4E");
  setString(d, "kCTPostponementInfoPRIVersion", "0.1.142");
  setString(d, "kCTPostponementInfoPRLName", "0");
  setString(d, "kCTPostponementInfoServiceProvisioningState", "");
  setString(d, "kCTPostponementStatus", "kCTPostponementStatusActivated");

  // Capabilities the host looks at, and a few more flags of the same kind.
  const char* const flags[] = {"SupportsCarrierBundleInstall", "SupportsAirTraffic", "SupportsAccessibility",
                               "SupportsProvisioningProfiles", "SupportsVoiceMemosSync", "SupportsWiFiSyncing",
                               "SupportsAssetMetrics", "SupportsAppleMusic", "SupportsPodcasts", "SupportsBooks",
                               "SupportsRingtones", "SupportsPhotos", "SupportsiTunesU", "SupportsHomeVideos",
                               "SupportsMusicVideos", "SupportsMovies", "SupportsTVShows", "SupportsAudiobooks",
                               "SupportsVoicemail", "SupportsContacts", "SupportsCalendars", "SupportsNotes",
                               "SupportsBookmarks", "SupportsMail", "SupportsKeychain", "SupportsHealth"};
  // Positions 0, 3, 6 and so on are false, so 9 of the 26 flags are off, among them
  // SupportsAssetMetrics at position 6. Inserting a name shifts the values of those after it.
  for (size_t i = 0; i < sizeof(flags) / sizeof(flags[0]); ++i) setBool(d, flags[i], i % 3 != 0);

  // Nested containers as devices deliver them.
  plist_t families = plist_new_array();
  plist_array_append_item(families, plist_new_uint(1));
  set(d, "SupportedDeviceFamilies", families);

  // Built completely before it is set into the domain, which then owns it.
  plist_t nvram = plist_new_dict();
  setData(nvram, "auto-boot", 4, 23);
  setData(nvram, "backlight-level", 4, 29);
  // Length 0 makes a data node without bytes, the empty case for code that copies or encodes data.
  // The seed has no effect here.
  setData(nvram, "boot-args", 0, 31);
  setData(nvram, "com.apple.System.tz0-size", 8, 37);
  setData(nvram, "oblit-begins", 24, 41);
  setData(nvram, "obliteration", 64, 43);
  set(d, "NonVolatileRAMDict", nvram);

  plist_t carrier = plist_new_array();
  // Two entries that share the subscriber values but differ in bundle identifier and network code,
  // so the array holds similar but not equal dictionaries.
  for (int i = 0; i < 2; ++i) {
    plist_t bundle = plist_new_dict();
    setString(bundle, "CFBundleIdentifier", i == 0 ? "com.apple.ATT_US" : "com.apple.Verizon_US");
    setString(bundle, "CFBundleVersion", "39.0");
    setString(bundle, "IntegratedCircuitCardIdentity", "8901410123456789012");
    setString(bundle, "InternationalMobileSubscriberIdentity", "310410123456789");
    setString(bundle, "MCC", "310");
    setString(bundle, "MNC", i == 0 ? "410" : "480");
    plist_array_append_item(carrier, bundle);
  }
  set(d, "CarrierBundleInfo", carrier);

  // The artwork formats the host renders for: cover art, then photos.
  const int albumArt[][3] = {{3005, 320, 320}, {3006, 56, 56},   {3007, 88, 88},   {3008, 640, 640},
                             {3009, 128, 128}, {3011, 1024, 1024}, {3101, 512, 512}, {3102, 256, 256}};
  set(d, "AlbumArt", formatArray(albumArt, sizeof(albumArt) / sizeof(albumArt[0])));
  // The rows are not in id order, and 4035 is the one with width 0, so this list includes a JPEG
  // format while the cover art list has none.
  const int images[][3] = {{4031, 120, 120}, {4032, 32, 32},   {4035, 0, 0},     {4040, 166, 166},
                           {4041, 79, 79},   {4042, 158, 158}, {4131, 240, 240}, {3141, 158, 158},
                           {3143, 112, 110}, {3039, 160, 120}, {3034, 55, 55},   {901, 132, 132}};
  set(d, "ImageSpecifications", formatArray(images, sizeof(images) / sizeof(images[0])));
  return d;
}

// The pairs hold raw handles that the vector does not free. The caller must call plist_free on
// each second member, or pass it on to an owner.
std::vector<std::pair<std::string, plist_t>> makeNamedDomains() {
  std::vector<std::pair<std::string, plist_t>> out;

  plist_t usage = plist_new_dict();
  // The sizes agree with each other: 58 billion for data and 6 billion for the system make the 64
  // billion total. They exceed 32 bits, so a reader that narrows them gets wrong capacities.
  setUint(usage, "TotalDiskCapacity", 64000000000ULL);
  setUint(usage, "TotalDataCapacity", 58000000000ULL);
  setUint(usage, "TotalDataAvailable", 21000000000ULL);
  setUint(usage, "TotalSystemCapacity", 6000000000ULL);
  setUint(usage, "TotalSystemAvailable", 900000000ULL);
  setUint(usage, "AmountDataAvailable", 21000000000ULL);
  setUint(usage, "AmountDataReserved", 200000000ULL);
  setUint(usage, "CalculatedTotalDiskCapacity", 64000000000ULL);
  setUint(usage, "NANDInfo", 0);
  out.emplace_back("com.apple.disk_usage", usage);

  plist_t itunes = plist_new_dict();
  setUint(itunes, "FamilyID", 10016);
  setUint(itunes, "DBVersion", 5);
  setString(itunes, "MinITunesVersion", "12.5.1");
  setUint(itunes, "MinMacOSVersion", 1015);
  setBool(itunes, "SupportsAntiPhishing", true);
  setBool(itunes, "UseVoiceMemosFolder", true);
  setUint(itunes, "VideoPlaybackRequirements", 3);
  setString(itunes, "iPhoneCheckpointVersion", "1.0");
  plist_t codecs = plist_new_dict();
  for (const char* codec : {"AAC", "MP3", "AppleLossless", "AIFF", "WAV", "Audible"}) {
    // A new dictionary for each codec, even though the contents are equal: the parent owns its
    // children, and one node shared by six keys would be freed six times.
    plist_t c = plist_new_dict();
    setUint(c, "MaximumSampleRate", 48000);
    setBool(c, "Stereo", true);
    set(codecs, codec, c);
  }
  set(itunes, "AudioCodecs", codecs);
  out.emplace_back("com.apple.mobile.iTunes", itunes);

  plist_t wireless = plist_new_dict();
  setBool(wireless, "EnableWifiConnections", true);
  setBool(wireless, "EnableWifiDebugging", false);
  setString(wireless, "BonjourFullServiceName", "a4:83:e7:12:34:58@fe80::a683:e7ff:fe12:3458._apple-mobdev2._tcp.local.");
  out.emplace_back("com.apple.mobile.wireless_lockdown", wireless);

  plist_t sync = plist_new_dict();
  // The same two entries under each data class; one of the keys contains a space, so key handling
  // must not split on it.
  for (const char* dataClass : {"Contacts", "Calendars", "Bookmarks", "Mail Accounts", "Notes"}) {
    plist_t c = plist_new_dict();
    setBool(c, "DisableSync", false);
    setString(c, "AccountNames", "");
    set(sync, dataClass, c);
  }
  out.emplace_back("com.apple.mobile.sync_data_class", sync);

  plist_t international = plist_new_dict();
  setString(international, "Language", "en");
  setString(international, "Locale", "en_US");
  setString(international, "Keyboard", "en_US");
  setBool(international, "Uses24HourClock", false);
  plist_t languages = plist_new_array();
  // Twelve plain strings, a container whose items have no keys of their own.
  for (const char* l : {"en", "fr", "de", "ja", "es", "it", "nl", "zh-Hans", "zh-Hant", "ko", "pt", "ru"})
    plist_array_append_item(languages, plist_new_string(l));
  set(international, "SupportedLanguages", languages);
  out.emplace_back("com.apple.international", international);

  plist_t internal = plist_new_dict();
  setBool(internal, "IsInternal", false);
  setBool(internal, "VoidWarranty", false);
  out.emplace_back("com.apple.mobile.internal", internal);

  plist_t battery = plist_new_dict();
  setUint(battery, "BatteryCurrentCapacity", 87);
  setBool(battery, "BatteryIsCharging", true);
  setBool(battery, "ExternalChargeCapable", true);
  setBool(battery, "ExternalConnected", true);
  setBool(battery, "FullyCharged", false);
  setUint(battery, "GasGaugeCapability", 1);
  setBool(battery, "HasBattery", true);
  out.emplace_back("com.apple.mobile.battery", battery);

  plist_t developer = plist_new_dict();
  setBool(developer, "DeveloperStatus", false);
  out.emplace_back("com.apple.xcode.developerdomain", developer);

  plist_t behavior = plist_new_dict();
  setBool(behavior, "Valid", true);
  setBool(behavior, "GoogleMail", false);
  setBool(behavior, "ShutterClick", false);
  setBool(behavior, "NTSC", false);
  setBool(behavior, "NoWiFi", false);
  setBool(behavior, "ChinaBrick", false);
  setBool(behavior, "NoVOIP", false);
  setBool(behavior, "VolumeLimit", false);
  out.emplace_back("com.apple.mobile.software_behavior", behavior);
  return out;
}

// Builds one page of an application listing with the apps numbered first to first + count - 1: 20
// and 10 give apps 20 to 29. A count of 0 gives an empty list but still a complete reply. The
// caller frees the tree.
plist_t makeBrowseReply(int first, int count, bool last) {
  plist_t reply = plist_new_dict();
  plist_t list = plist_new_array();
  for (int i = first; i < first + count; ++i) {
    char id[64];
    // Spreads the apps over 37 vendor names while the app number keeps the identifiers distinct:
    // app 40 becomes com.example.vendor3.app40.
    std::snprintf(id, sizeof id, "com.example.vendor%d.app%d", i % 37, i);
    char name[32];
    std::snprintf(name, sizeof name, "App %d", i);
    char container[128];
    // The unsigned product wraps at 32 bits, and as the multiplier is odd, different app numbers
    // give different leading digits: 1 gives 9E3779B1 and 2 gives 3C6EF362. The path is 84
    // characters long for app numbers of up to 12 digits, which fits the buffer.
    std::snprintf(container, sizeof container, "/private/var/mobile/Containers/Data/Application/%08X-1A2B-4C5D-8E9F-%012d", i * 2654435761u, i);
    plist_t app = plist_new_dict();
    setString(app, "CFBundleIdentifier", id);
    setString(app, "CFBundleName", name);
    setString(app, "CFBundleDisplayName", name);
    setString(app, "Container", container);
    plist_t env = plist_new_dict();
    setString(env, "CFFIXED_USER_HOME", container);
    setString(env, "HOME", container);
    setString(env, "TMPDIR", std::string(container) + "/tmp");
    setString(env, "PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    set(app, "EnvironmentVariables", env);
    plist_t groups = plist_new_dict();
    // Every third app gets two group containers. The others get an empty dictionary, not a missing
    // key, so readers meet both cases.
    if (i % 3 == 0) {
      setString(groups, (std::string("group.") + id).c_str(),
                std::string("/private/var/mobile/Containers/Shared/AppGroup/") + name);
      setString(groups, (std::string("group.") + id + ".widget").c_str(),
                std::string("/private/var/mobile/Containers/Shared/AppGroup/w") + name);
    }
    set(app, "GroupContainers", groups);
    plist_array_append_item(list, app);
  }
  set(reply, "CurrentList", list);
  // Must equal the length of the list above, since a reader may use it to advance from
  // CurrentIndex to the next page.
  setUint(reply, "CurrentAmount", count);
  setUint(reply, "CurrentIndex", first);
  // The caller decides which page ends the listing; nothing here derives it from the numbers.
  setString(reply, "Status", last ? "Complete" : "BrowsingApplications");
  return reply;
}

// Builds the message as a tree, encodes it as a binary property list and returns the bytes. The
// result can contain zero bytes, so use its size, not a C string length. It is empty if encoding
// yields no buffer.
std::string makeAssetMetricsMessage() {
  // Returns a new dictionary on each call, because its parent takes ownership. A tenth of the size
  // counts as purgeable, rounded down.
  auto category = [](uint64_t bytes, uint64_t count) {
    plist_t c = plist_new_dict();
    setUint(c, "_PhysicalSize", bytes);
    setUint(c, "_PurgeableSize", bytes / 10);
    setUint(c, "_Count", count);
    return c;
  };
  plist_t params = plist_new_dict();
  setUint(params, "_PhysicalSize", 64000000000ULL);
  setUint(params, "_FreeSize", 21000000000ULL);
  setUint(params, "_PurgeableSize", 1000000000ULL);
  // The first letter varies the sizes: Application adds 65 x 1000 and comes to 1000065000 bytes.
  // Names with the same first letter, such as Audiobook, get the same size.
  for (const char* name : {"Application", "Book", "Data", "VoiceMemo", "Ringtone", "UserData", "Logs", "Other",
                           "Podcast", "Audiobook", "Mail", "Messages", "Safari", "SystemData"})
    set(params, name, category(1000000000ULL + name[0] * 1000ULL, 40));
  // The seven kinds below hold 600 items each, which adds up to the 4200 given here; adding a kind
  // breaks that sum. Podcast appears here and directly under Params, at different levels, so
  // neither replaces the other.
  plist_t media = category(9000000000ULL, 4200);
  for (const char* name : {"Music", "iTunesU", "Movie", "HomeVideo", "MusicVideo", "TVShow", "Podcast"})
    set(media, name, category(1200000000ULL + name[0] * 10ULL, 600));
  set(params, "Media", media);
  // Unlike the media counts, the four kinds below cover 8000 of the 9000 items, leaving a
  // remainder that belongs to no kind.
  plist_t photo = category(7000000000ULL, 9000);
  for (const char* name : {"CameraRoll", "Photo", "PhotoStream", "SharedStreams"})
    set(photo, name, category(1700000000ULL + name[0] * 10ULL, 2000));
  set(params, "Photo", photo);
  plist_t root = plist_new_dict();
  set(root, "Params", params);
  setString(root, "Command", "AssetMetrics");

  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // The explicit length keeps zero bytes inside the encoding, and a null buffer becomes an empty
  // string.
  std::string out(bytes ? bytes : "", bytes ? length : 0);
  plist_to_bin_free(bytes);
  // Releases params, media and photo too, as they were handed to the tree.
  plist_free(root);
  return out;
}

// Counts dictionary keys at all depths. Array items add nothing themselves, but keys inside them
// count: a dictionary with a = 1 and b = an array holding one dictionary with key c gives 3.
// Recursion goes as deep as the tree is nested.
int countKeys(plist_t node) {
  if (!node) return 0;
  int keys = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      // libplist allocates the iterator, and it has to be freed after the loop.
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a copy this loop must free, while the value still belongs to the dictionary
        // and must not be freed. A null value marks the end; the key is then null too, which free
        // accepts.
        plist_dict_next_item(node, it, &key, &value);
        std::free(key);
        if (!value) break;
        keys += 1 + countKeys(value);
      }
      std::free(it);
      break;
    }
    case PLIST_ARRAY:
      // The items are borrowed from the array, so nothing is freed here.
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) keys += countKeys(plist_array_get_item(node, i));
      break;
    default:
      break;
  }
  return keys;
}

}  // namespace bench
