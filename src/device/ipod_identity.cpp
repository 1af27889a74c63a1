// SPDX-License-Identifier: LGPL-2.1-or-later
// Identity properties of a device: lookups in its information tree, the
// registry key, and the host's own attributes.
#include <zephlin/generation_names.h>
#include <zephlin/ipod.h>

#include "mobile/leaf_text.h"
#include "mobile/number_value.h"

#include <mobilebridge/bridge.h>

#include <limits>

QString IPod::lookupInfo(const char* key) const {
  zephlin::ReadLock lock(m_infoLock);
  return leafText(m_deviceInfos, QString::fromLatin1(key));
}

QString IPod::getName() {
  QString name = lookupInfo("DeviceName");
  if (!name.isEmpty() || m_deviceType != IIPod::DEVICE_TYPE_DISK) return name;
  // A disk-mode device whose volume has no label is named after the folder
  // it is mounted at, as desktops name that folder after the volume.
  QString path;
  {
    zephlin::ReadLock lock(m_infoLock);
    path = m_mountPoint;
  }
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
QString IPod::getSerialNum() { return lookupInfo("SerialNumber"); }
QString IPod::getModelNum() { return lookupInfo("ModelNumber"); }
QString IPod::getFileSystem() { return lookupInfo("VolumeFormat"); }
QString IPod::getSoftwareVersion() { return lookupInfo("ProductVersion"); }
QString IPod::getProductType() { return lookupInfo("ProductType"); }
QString IPod::getBaseUDID() { return lookupInfo("UniqueDeviceID"); }
QString IPod::getFamilyID() { return lookupInfo("FamilyID"); }
QString IPod::getDeviceColor() { return lookupInfo("DeviceEnclosureColor"); }

QString IPod::getMountPoint() {
  {
    zephlin::ReadLock lock(m_infoLock);
    if (!m_mountPoint.isEmpty()) return m_mountPoint;
  }
  return lookupInfo("UniqueDeviceID").remove(QLatin1Char('-'));
}

QString IPod::getFirewireid() { return getMountPoint(); }

void IPod::insertAttribute(const char* key, const char* value) {
  if (!key || !value) return;
  const QString name = QString::fromUtf8(key);
  DeviceInfos leaf;
  leaf.value = QString::fromUtf8(value);
  zephlin::WriteLock lock(m_infoLock);
  if (m_deviceInfos.contains(name)) return;  // the first value stored stays
  m_deviceInfos.insert(name, leaf);
}

QMap<QString, DeviceInfos> IPod::getAllDeviceInfos() {
  zephlin::ReadLock lock(m_infoLock);
  return m_deviceInfos;
}

QMap<QString, AppInfos> IPod::getAllAppInfos() {
  zephlin::ReadLock lock(m_infoLock);
  return m_appInfos;
}

uint64_t IPod::getECID() {
  _mobile_t* record = m_mobile.load();
  if (record && record->device) {
    // Asked of the handle as it is: no connection or session is opened.
    plist_t key = CStr2CFString("UniqueChipID", kCFStringEncodingUTF8);
    plist_t value = AMDeviceCopyValue(record->device, nullptr, key);
    int64_t ecid = 0;
    if (value) {
      // The chip identifier is read as a signed 64-bit number; a value of
      // another type gives 0.
      readSignedNumber(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), true, ecid);
      plist_free(value);
    }
    if (key) plist_free(key);
    return static_cast<uint64_t>(ecid);
  }
  if (m_recoveryDevice) {
    return m_recoveryKind == 2 ? AMDFUModeDeviceGetECID(m_recoveryDevice)
                               : AMRecoveryModeDeviceGetECID(m_recoveryDevice);
  }
  return 0;
}

QString IPod::getInfo4Feedback() {
  // The whole description is made under the feedback lock. The getters
  // called here do not take it; getGeneration may take the manager's
  // device-list lock, which always comes after a device's lock.
  zephlin::MutexLock lock(m_feedbackLock);
  const QString modelNumber = getModelNum();
  const QString productType = getProductType();
  const int generation = getGeneration();
  QString name;
  {
    zephlin::MutexLock nameLock(m_nameLock);
    if (generation != 0) m_generationName = ipod_name_from_generation(generation);
    name = m_generationName;
  }
  if (!productType.isEmpty() && generation != GEN_UNKNOWN && !name.isEmpty()) return QString();

  const QString serialNumber = getSerialNum();
  const QString familyId = getFamilyID();
  // All four values are put in at once, so a value that itself contains a
  // place marker such as "%1" is copied as it is instead of taking the place
  // of a later value.
  return QString("MNS:%1_SN:%2_PT:%3_FID:%4").arg(modelNumber, serialNumber, productType, familyId);
}
