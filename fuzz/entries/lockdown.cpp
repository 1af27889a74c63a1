// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for what a mobile device answers over lockdown and the installation
// proxy: the domains and Browse replies come from the bytes and reach the
// library through the simulated backend.
#include "fuzz_entries.h"
#include "installed_backend.h"
#include "fuzz_input.h"

#include <zephlin/ipod.h>
#include <zephlin/lockdown.h>
#include <zephlin/settings.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>
#include <plistgate/plist_gate.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace fuzzentry {

namespace {

// A tag below 0x80 picks its entry by remainder, so tag 14 selects index 1 of the 13. Adding or
// reordering entries changes which domain the same input bytes fill.
const char* const kDomains[] = {
    "",
    "com.apple.disk_usage",
    "com.apple.mobile.iTunes",
    "com.apple.mobile.wireless_lockdown",
    "com.apple.mobile.sync_data_class",
    "com.apple.international",
    "com.apple.mobile.internal",
    "com.apple.mobile.battery",
    "com.apple.xcode.developerdomain",
    "com.apple.mobile.software_behavior",
    "com.apple.mobile.backup",
    "com.apple.mobile.tethered_sync",
    "com.apple.mobile.data_sync",
};
constexpr size_t kDomainCount = sizeof kDomains / sizeof *kDomains;

// More replies than any device sends: an exchange that keeps saying
// "BrowsingApplications" must still end.
constexpr size_t kMostRepeats = 6000;
// What the library reads of one exchange at most, with room to spare.
constexpr size_t kReceiveBound = 5000;

// Domains and replies come from the device: they pass the gate as the
// device channel's messages do.
plist_t parse(const std::string& bytes) {
  // Gives null when the gate refuses the bytes; otherwise the caller owns the tree and must free
  // it.
  return plistgate::parse(bytes.data(), bytes.size(), plistgate::Source::DeviceChannel);
}

}  // namespace

// Input layout: one flags byte, then records of a tag byte, a 16-bit big-endian length and that
// many plist bytes. A browse record with bit 0x40 set carries a 16-bit repeat count after its
// plist.
bool lockdown(const uint8_t* data, size_t size) {
  quietLibrary();
  FuzzInput in(data, size);
  // Declared ahead of the record and the device, so it is destroyed after them and the simulated
  // backend stays installed until both are gone.
  InstalledBackend installed;
  mobilebridge::SimulatedBackend& backend = *installed.backend;
  am_device* handle = backend.addDevice("fuzz-device");
  const uint8_t flags = in.u8();
  if (flags & 1) backend.setServiceResult(handle, "com.apple.mobile.installation_proxy", 1);
  // Each pass consumes at least the tag byte, so the loop ends on any input; a length beyond the
  // end just yields the bytes that are left.
  while (!in.empty()) {
    const uint8_t tag = in.u8();
    const std::string bytes = in.longBytes();
    plist_t value = parse(bytes);
    // A refused plist is skipped before its repeat count is read, so those two bytes, if present,
    // become the start of the next record.
    if (!value) continue;
    if (tag < 0x80) {
      backend.setDomain(handle, kDomains[tag % kDomainCount], value);
    } else {
      // The range is 1 to 6000: tag 0xC0 with count bytes 17 6F (5999) queues 6000 replies, while
      // 17 70 (6000) wraps round to one. The top exceeds kReceiveBound, which lets the check below
      // notice an exchange read without limit.
      const size_t repeats = (tag & 0x40) ? 1 + in.u16() % kMostRepeats : 1;
      for (size_t i = 0; i < repeats; ++i) backend.addBrowseReply(handle, value);
    }
    plist_free(value);
  }
  backend.attach(handle);

  _mobile_t record{};
  record.device = handle;
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
  bool ok = true;

  AMDeviceConnect(handle);
  AMDeviceStartSession(handle);
  // Forgets the calls made while connecting, so the count checked below covers the first
  // loadIPhoneInfo alone. The second load has to stay after that check.
  backend.clearCalls();
  loadIPhoneInfo(&record, &device);
  if (backend.count("AMDServiceConnectionReceiveMessage") > kReceiveBound) ok = expect(false, "backend.count(\"AMDServiceConnectionReceiveMessage\") > kReceiveBound");
  // Reading the information again merges into what is there.
  loadIPhoneInfo(&record, &device);

  // Everything the host may ask that answers from the tree.
  const QString texts[] = {device.getName(),          device.getSerialNum(),   device.getModelNum(),
                           device.getFileSystem(),    device.getSoftwareVersion(), device.getProductType(),
                           device.getMountPoint(),    device.getBaseUDID(),    device.getFamilyID(),
                           device.getInfo4Feedback(), device.getDeviceColor(), device.getGenerationName()};
  // The conversion walks the whole text, so a bad length or buffer shows up here even though the
  // result is dropped.
  for (const QString& text : texts) (void)text.toUtf8();
  for (const _ArtworkFormat* f : device.getSupportCovrArtworkFmts())
    if (!f) ok = expect(false, "!f");
  for (const _ArtworkFormat* f : device.getSupportPhotoArtworkFmts())
    if (!f) ok = expect(false, "!f");
  const QMap<QString, AppInfos> apps = device.getAllAppInfos();
  for (auto it = apps.constBegin(); it != apps.constEnd(); ++it) {
    if (it.key() != it->bundleIdentifier) ok = expect(false, "it.key() != it->bundleIdentifier");
    // An app's environment is either absent or complete with three entries; a partly filled one
    // fails.
    if (!it->environment.isEmpty() && it->environment.size() != 3) ok = expect(false, "!it->environment.isEmpty() && it->environment.size() != 3");
    for (auto g = it->groupContainers.constBegin(); g != it->groupContainers.constEnd(); ++g)
      if (g.key().isEmpty() || g.value().isEmpty()) ok = expect(false, "g.key().isEmpty() || g.value().isEmpty()");
  }
  (void)device.getAllDeviceInfos().size();
  (void)device.isSupportCDB();
  (void)device.getChecksumType();

  (void)isiPhoneBackupEncrypted(&record);
  bool encrypted = false;
  (void)device.checkBackupEncrypted(encrypted);
  (void)isContactSyncBytethered(&record);
  (void)isContactSyncByiCloud(&record);
  (void)settetheredenable(&record);

  // A marker no successful call can leave, since success means length plus one; finding it
  // unchanged after a null result proves the size was not written.
  int xmlSize = -7;
  if (char* xml = getplistfromDevice(&record, &xmlSize)) {
    const size_t length = std::strlen(xml);
    static const char kEnd[] = "</plist>";
    // The reported size includes the terminating NUL. The sign is tested first because the cast
    // would turn a negative size into a huge one.
    if (xmlSize < 0 || static_cast<size_t>(xmlSize) != length + 1) ok = expect(false, "xmlSize < 0 || static_cast<size_t>(xmlSize) != length + 1");
    // The length test comes first so that the pointer to the last eight characters cannot fall
    // before the start of the text.
    if (length < sizeof kEnd - 1 || std::strcmp(xml + length - (sizeof kEnd - 1), kEnd) != 0) ok = expect(false, "length < sizeof kEnd - 1 || std::strcmp(xml + length - (sizeof kEnd - 1), kEnd) != 0");
    std::free(xml);
  } else if (xmlSize != -7) {
    ok = expect(false, "a failed getplistfromDevice changed the size");
  }

  char identifier[1024] = {0};
  // The expected text is the name given to addDevice above; the two literals must change together.
  if (getIdentifierbymobile(&record, identifier) != 1 || std::strcmp(identifier, "fuzz-device") != 0) ok = expect(false, "getIdentifierbymobile(&record, identifier) != 1 || std::strcmp(identifier, \"fuzz-device\") != 0");
  return ok;
}

}  // namespace fuzzentry
