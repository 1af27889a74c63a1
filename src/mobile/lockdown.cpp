// SPDX-License-Identifier: LGPL-2.1-or-later
// Lockdown information and installed applications of a mobile device, its
// iTunes domain as XML, and its identifier.
#include <zephlin/ipod.h>
#include <zephlin/lockdown.h>
#include <zephlin/value_tree.h>

#include "mobile/lockdown_internal.h"
#include "mobile/lockdown_session.h"
#include "device/ipod_notes.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <supportkit/log.h>

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The named domains read after the default domain, in reading order. The
// wireless-lockdown domain is read twice, as the device's information has
// always been assembled.
const char* const kNamedDomains[] = {
    "com.apple.disk_usage",
    "com.apple.mobile.iTunes",
    "com.apple.mobile.wireless_lockdown",
    "com.apple.mobile.sync_data_class",
    "com.apple.international",
    "com.apple.mobile.internal",
    "com.apple.mobile.wireless_lockdown",
    "com.apple.mobile.battery",
    "com.apple.xcode.developerdomain",
    "com.apple.mobile.software_behavior",
};

// Bounds of the iTunes domain written out as XML: deeper nesting or a longer
// key than any device sends makes the answer unusable rather than slow.
constexpr int kMaxXmlNesting = 1024;
constexpr size_t kMaxXmlKey = 1022;

const char* const kReturnAttributes[] = {
    "CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName", "Container", "GroupContainers", "EnvironmentVariables",
};

const char* const kEnvironmentKeys[] = {"CFFIXED_USER_HOME", "HOME", "TMPDIR"};

// The same keys as texts, made once.
const QString& environmentKey(size_t i) {
  static const QString keys[] = {QStringLiteral("CFFIXED_USER_HOME"), QStringLiteral("HOME"), QStringLiteral("TMPDIR")};
  return keys[i];
}

// A device ends the Browse exchange with a status other than
// "BrowsingApplications". One that never does would keep the reader (and the
// arrival or open() it runs in) busy for ever and grow the application map
// without bound, so the exchange stops after this many replies, far more than
// a device with thousands of applications sends, and keeps at most this many
// applications.
constexpr int kMaxBrowseReplies = 4096;
constexpr int kMaxApplications = 65536;

bool isDictionary(plist_t value) { return value && plist_get_node_type(value) == PLIST_DICT; }

// The text of an attribute, as CFTypeAccess::string() reads it. When the
// value is a string with the same bytes as `same`, whose text is `sameText`,
// that text is shared instead of converted again: a device gives the
// container's path again as HOME and CFFIXED_USER_HOME, and most names again
// as the display name.
QString attributeText(plist_t value, plist_t same, const QString& sameText) {
  size_t length = 0;
  const char* bytes = plistStringBytes(value, length);
  size_t sameLength = 0;
  const char* sameBytes = plistStringBytes(same, sameLength);
  if (bytes && sameBytes && length == sameLength && std::memcmp(bytes, sameBytes, length) == 0) return sameText;
  return CFTypeAccess(value).string();
}

// One application record from an element of the listing. Every attribute is
// looked up once; a missing one gives the null text, and an element that is
// not a dictionary gives a record with every attribute missing.
AppInfos applicationFrom(plist_t element) {
  AppInfos app;
  if (!isDictionary(element)) return app;
  plist_t identifier = plist_dict_get_item(element, "CFBundleIdentifier");
  plist_t name = plist_dict_get_item(element, "CFBundleName");
  plist_t displayName = plist_dict_get_item(element, "CFBundleDisplayName");
  plist_t container = plist_dict_get_item(element, "Container");
  app.bundleIdentifier = CFTypeAccess(identifier).string();
  app.bundleName = CFTypeAccess(name).string();
  app.displayName = attributeText(displayName, name, app.bundleName);
  app.container = CFTypeAccess(container).string();
  if (plist_t environment = plist_dict_get_item(element, "EnvironmentVariables")) {
    const bool isDict = isDictionary(environment);
    // The keys in their sorted order, each stored at the end.
    for (size_t i = 0; i < sizeof kEnvironmentKeys / sizeof *kEnvironmentKeys; ++i) {
      plist_t value = isDict ? plist_dict_get_item(environment, kEnvironmentKeys[i]) : nullptr;
      app.environment.insert(app.environment.constEnd(), environmentKey(i),
                             attributeText(value, container, app.container));
    }
  }
  plist_t groups = plist_dict_get_item(element, "GroupContainers");
  if (isDictionary(groups) && plist_dict_get_size(groups) > 0) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(groups, &iter);
    for (plist_t value = nullptr; iter;) {
      plist_dict_next_item(groups, iter, nullptr, &value);  // no key: its getter aborts on a NUL
      if (!value) break;
      // Only groups with a path are kept: the key is read for those alone.
      const QString path = CFTypeAccess(value).string();
      if (path.isEmpty()) continue;
      const QString group = CFTypeAccess(plist_dict_item_get_key(value)).string();
      if (!group.isEmpty()) app.groupContainers.insert(group, path);
    }
    std::free(iter);
  }
  return app;
}

// Lists the applications through the installation proxy into `apps`. Each
// exchange opens its own service connection and closes it at the end, so
// repeated reads leave no connection behind on the device.
struct Listing {
  size_t leftOut = 0;       // applications past kMaxApplications
  bool unfinished = false;  // still browsing after kMaxBrowseReplies replies
};

Listing browseApplications(am_device* device, QMap<QString, AppInfos>& apps) {
  CFTypeHolder service(CStr2CFString("com.apple.mobile.installation_proxy", kCFStringEncodingUTF8));
  uint32_t connection = 0;
  Listing listing;
  size_t& leftOut = listing.leftOut;
  if (AMDeviceSecureStartService(device, service.refValue(), nullptr, &connection) != 0) return listing;

  CFTypeHolder request;
  CFTypeSetter root(request.createDict());
  CFTypeSetter attributes = root.createKeyDict("ClientOptions").createKeyArray("ReturnAttributes");
  for (const char* attribute : kReturnAttributes) attributes.appendString(attribute);
  root.setKeyString("Command", "Browse");

  if (AMDServiceConnectionSendMessage(connection, request.refValue(), kCFPropertyListBinaryFormat_v1_0) == 0) {
    CFTypeHolder reply;
    for (int replies = 0; replies < kMaxBrowseReplies; ++replies) {
      plist_t message = nullptr;
      int format = kCFPropertyListXMLFormat_v1_0;
      const int received = AMDServiceConnectionReceiveMessage(connection, &message, &format);
      reply.holdValue(message);  // whatever came back is ours to release
      if (received != 0) break;
      const CFTypeAccess access(reply.refValue());
      const QString status = access.dictKey("Status").string();
      const CFTypeAccess list = access.dictKey("CurrentList");
      plistForEachElement(list.ref(), [&](plist_t element) {
        AppInfos app = applicationFrom(element);
        // A record listed again replaces the earlier one whole. Moved in:
        // copying would count every text's reference up and down again.
        auto at = apps.end();
        if (apps.size() < kMaxApplications)
          at = apps.insert(app.bundleIdentifier, AppInfos());
        else if ((at = apps.find(app.bundleIdentifier)) == apps.end()) {
          ++leftOut;
          return true;
        }
        *at = std::move(app);
        return true;
      });
      if (status != QLatin1String("BrowsingApplications")) break;
      if (replies + 1 == kMaxBrowseReplies) listing.unfinished = true;
    }
  }
  AMDServiceConnectionInvalidate(connection);
  return listing;
}

// Stores every entry of `source` in `target`, replacing entries with the
// same key. A replaced entry is removed before the new one is inserted rather
// than assigned over: texts still shared with copies handed to readers on
// other threads are then released by inline code, whose reference counting
// ThreadSanitizer sees, instead of inside Qt's own assignment, which it does
// not (Qt is not built for it).
// Into an empty target the source is shared whole: nothing is replaced.
template <typename T>
void mergeInto(QMap<QString, T>& target, const QMap<QString, T>& source) {
  if (target.isEmpty()) {
    target = source;
    return;
  }
  for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
    target.remove(it.key());
    target.insert(it.key(), it.value());
  }
}

// Copies the identifier into a destination of kIdentifierBufferSize bytes;
// true when written.
bool copyIdentifier(am_device* device, char* destination) {
  if (!device || !destination) return false;
  const QByteArray text = deviceIdentifierUtf8(device);
  if (text.isEmpty() || static_cast<size_t>(text.size()) >= kIdentifierBufferSize) return false;
  qstrcpy(destination, text.constData());
  return true;
}

}  // namespace

QByteArray deviceIdentifierUtf8(am_device* device) {
  if (!device) return QByteArray();
  CFTypeHolder identifier(AMDeviceCopyDeviceIdentifier(device));
  char* text = CFStr2CStrUtf8(identifier.refValue());
  if (!text) return QByteArray();
  const QByteArray utf8(text);
  FreeCStr(text);
  return utf8;
}

QString deviceIdentifierText(am_device* device) { return QString::fromUtf8(deviceIdentifierUtf8(device)); }

void iCopyValue2Map(_mobile_t* mobile, QMap<QString, DeviceInfos>& map, char const* domain) {
  if (!mobile || !mobile->device) return;
  CFTypeHolder name(domain ? CStr2CFString(domain, kCFStringEncodingUTF8) : nullptr);
  CFTypeHolder value(AMDeviceCopyValue(mobile->device, name.refValue(), nullptr));
  if (isDictionary(value.refValue())) parseDictionary(value.refValue(), map);
}

extern "C" {

void loadIPhoneInfo(_mobile_t* mobile, IPod* device) {
  if (!mobile || !mobile->device || !device) return;

  // Everything is read into local maps first; the device's own maps change
  // only in the merges below, under its lock, so readers never see a tree
  // being written. Merging a read map key by key gives what reading into the
  // device's map directly would: each key ends with the last value read.
  QMap<QString, DeviceInfos> infos;
  iCopyValue2Map(mobile, infos, nullptr);
  for (const char* domain : kNamedDomains) iCopyValue2Map(mobile, infos, domain);
  device->updateDeviceInfos([&infos](QMap<QString, DeviceInfos>& tree) { mergeInto(tree, infos); });

  QMap<QString, AppInfos> apps;
  const Listing listing = browseApplications(mobile->device, apps);
  // A cut list is said so, in the log and to the host (IPod::isAppListCut).
  if (listing.leftOut > 0)
    Log("zephlin", 1, "the application list was cut at %d applications: %zu more were left out", kMaxApplications,
        listing.leftOut);
  if (listing.unfinished)
    Log("zephlin", 1, "the application list was cut: the device was still listing after %d replies",
        kMaxBrowseReplies);
  noteAppListCut(device, listing.leftOut > 0 || listing.unfinished);
  if (apps.isEmpty()) return;
  device->updateAppInfos([&apps](QMap<QString, AppInfos>& map) { mergeInto(map, apps); });
}

char* getplistfromDevice(_mobile_t* mobile, int* size) {
  if (!mobile || !mobile->device) return nullptr;
  am_device* device = mobile->device;
  LockdownSession lockdown(device);
  if (!lockdown.startSession()) return nullptr;

  char* result = nullptr;
  CFTypeHolder domain(CStr2CFString("com.apple.mobile.iTunes", kCFStringEncodingUTF8));
  CFTypeHolder value(AMDeviceCopyValue(device, domain.refValue(), nullptr));
  // Written from a copy whose strings and keys stop at their first NUL: the
  // serialiser would read past the buffers of such texts as the device's
  // answer holds them.
  CFTypeHolder text;
  if (isDictionary(value.refValue())) text.holdValue(plistCopyByText(value.refValue(), kMaxXmlNesting, kMaxXmlKey));
  if (text.refValue()) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(text.refValue(), &xml, &length);
    if (xml && length > 0) {
      static const char kEnd[] = "</plist>";
      const char* end = std::search(xml, xml + length, kEnd, kEnd + sizeof kEnd - 1);
      if (end != xml + length) {
        const size_t kept = static_cast<size_t>(end - xml) + (sizeof kEnd - 1);
        if (kept < static_cast<size_t>(INT_MAX)) {
          result = static_cast<char*>(std::malloc(kept + 1));
          if (result) {
            std::memcpy(result, xml, kept);
            result[kept] = '\0';
            if (size) *size = static_cast<int>(kept + 1);
          }
        }
      }
    }
    if (xml) plist_to_xml_free(xml);
  }
  // The values above are released, then the scope stops the session and
  // disconnects.
  return result;
}

void getIdentifier(am_device* device, char* destination) { copyIdentifier(device, destination); }

int getIdentifierbymobile(_mobile_t* mobile, char* destination) {
  if (!mobile) return 0;
  return copyIdentifier(mobile->device, destination) ? 1 : 0;
}

}  // extern "C"
