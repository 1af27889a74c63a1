// SPDX-License-Identifier: LGPL-2.1-or-later
// Device settings over the lockdown service: name, backup encryption,
// tethered and iCloud contact sync; and the record's capability flags.
#include <zephlin/settings.h>

#include "mobile/leaf_text.h"
#include "mobile/lockdown_internal.h"
#include "mobile/lockdown_session.h"
#include "mobile/number_value.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <supportkit/log.h>

#include <cstdint>
#include <limits>

namespace {

const char* const kTetheredDomain = "com.apple.mobile.tethered_sync";
const char* const kDataSyncDomain = "com.apple.mobile.data_sync";
const char* const kContacts = "Contacts";

plist_t utf8(const char* text) { return CStr2CFString(text, kCFStringEncodingUTF8); }

// Reads a number as a signed 32-bit integer; false when it is not a number
// or does not convert without loss.
bool readInt32(plist_t value, int32_t& out) {
  int64_t number = 0;
  if (!readSignedNumber(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), false,
                        number))
    return false;
  out = static_cast<int32_t>(number);
  return true;
}

// Whether an array holds the string "iCloud" (exact, case-sensitive). A
// missing entry or one that is not an array counts as empty.
bool containsICloud(const CFTypeAccess& array) {
  bool found = false;
  plistForEachElement(array.ref(), [&](plist_t node) {
    const CFTypeAccess element(node);
    found = element.type() == PLIST_STRING && element.string() == QLatin1String("iCloud");
    return !found;
  });
  return found;
}

}  // namespace

extern "C" {

int rename_device(_mobile_t* mobile, char const* name) {
  if (!mobile || !name) return -1;
  am_device* device = mobile->device;
  LockdownSession lockdown(device);
  if (!lockdown.connected()) {
    Log("MOSEV", 2, "Can not connect to device while renaming device");
    return -1;
  }
  if (!lockdown.startSession()) {
    Log("MOSEV", 2, "Can not start session while renaming device");
    return -1;
  }
  // The session is left to end with the connection.
  lockdown.endSessionWithConnection();
  CFTypeHolder key(utf8("DeviceName"));
  CFTypeHolder value(utf8(name));
  if (AMDeviceSetValue(device, nullptr, key.refValue(), value.refValue()) != 0) {
    Log("MOSEV", 2, "can not rename device");
    return -1;
  }
  return 0;
}

bool isiPhoneBackupEncrypted(_mobile_t* mobile) {
  if (!mobile) return false;
  QMap<QString, DeviceInfos> tree;
  iCopyValue2Map(mobile, tree, "com.apple.mobile.backup");
  return leafText(tree, QStringLiteral("WillEncrypt")).toInt(nullptr, 10) > 0;
}

int isContactSyncBytethered(_mobile_t* mobile) {
  if (!mobile) return 0;
  am_device* device = mobile->device;
  LockdownSession lockdown(device);
  if (!lockdown.connected()) {
    Log("zephlin", 0, "error: 0x1000\n");
    return 0;
  }
  if (!lockdown.startSession()) {
    Log("zephlin", 0, "error: 0x2000\n");
    return 0;
  }
  int result = 0;
  CFTypeHolder domain(utf8(kTetheredDomain));
  CFTypeHolder key(utf8(kContacts));
  CFTypeHolder value(AMDeviceCopyValue(device, domain.refValue(), key.refValue()));
  if (!value.refValue()) {
    Log("zephlin", 0, "error: 0x3000\n");
  } else {
    const CFTypeAccess disable = CFTypeAccess(value.refValue()).dictKey("DisableTethered");
    int32_t number = 0;
    if (disable.valid() && readInt32(disable.ref(), number)) {
      result = number;
      Log("zephlin", 0, "error: 0x4000\n");
    }
  }
  return result;
}

int settetheredenable(_mobile_t* mobile) {
  if (isContactSyncBytethered(mobile) == 0) return 0;
  am_device* device = mobile->device;
  LockdownSession lockdown(device);
  if (!lockdown.startSession()) return 0;
  CFTypeHolder domain(utf8(kTetheredDomain));
  CFTypeHolder key(utf8(kContacts));
  CFTypeHolder contacts;
  CFTypeSetter(contacts.createDict()).setKeyValue("DisableTethered", plist_new_uint(0));
  return AMDeviceSetValue(device, domain.refValue(), key.refValue(), contacts.refValue()) == 0 ? 1 : 0;
}

int isContactSyncByiCloud(_mobile_t* mobile) {
  if (!mobile) return 0;
  am_device* device = mobile->device;
  LockdownSession lockdown(device);
  if (!lockdown.startSession()) return 0;
  CFTypeHolder domain(utf8(kDataSyncDomain));
  CFTypeHolder key(utf8(kContacts));
  CFTypeHolder value(AMDeviceCopyValue(device, domain.refValue(), key.refValue()));
  const CFTypeAccess contacts(value.refValue());
  return contacts.valid() && (containsICloud(contacts.dictKey("AccountNames")) ||
                              containsICloud(contacts.dictKey("Sources")))
             ? 1
             : 0;
}

int isSupportWiffSyncing(_mobile_t* mobile) { return mobile ? mobile->wifiSyncSupported : 0; }

int isSupportAirTraffic(_mobile_t* mobile) { return mobile ? mobile->airTrafficSupported : 0; }

}  // extern "C"
