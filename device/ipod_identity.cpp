// Identity properties of a device: lookups in its information tree, the
// registry key, and the host's own attributes.
#include <zephlin/ipod.h>

// Answers identity questions from the top level of the information tree, which readers share under
// m_infoLock and insertAttribute changes under the exclusive lock. A missing key gives an empty
// string, just as an empty value does.
QString IPod::lookupInfo(const char* key) const {
  std::shared_lock<std::shared_mutex> lock(m_infoLock);
  const auto it = m_deviceInfos.constFind(QString::fromLatin1(key));
  return it == m_deviceInfos.constEnd() ? QString() : it->value;
}

QString IPod::getName() { return lookupInfo("DeviceName"); }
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
    // The lock ends with this block because getBaseUDID takes it again, and a shared_mutex must
    // not be locked twice by one thread. Without a mount point, an identifier such as "00-1A" is
    // returned as "001A".
    std::shared_lock<std::shared_mutex> lock(m_infoLock);
    if (!m_mountPoint.isEmpty()) return m_mountPoint;
  }
  return getBaseUDID().remove(QLatin1Char('-'));
}

QString IPod::getFirewireid() { return getMountPoint(); }

void IPod::insertAttribute(const char* key, const char* value) {
  if (!key || !value) return;
  const QString name = QString::fromUtf8(key);
  DeviceInfos leaf;
  leaf.value = QString::fromUtf8(value);
  std::unique_lock<std::shared_mutex> lock(m_infoLock);
  if (m_deviceInfos.contains(name)) return;  // the first value stored stays
  m_deviceInfos.insert(name, leaf);
}

QMap<QString, DeviceInfos> IPod::getAllDeviceInfos() {
  // The map is returned by value, so the caller can walk it after the lock is released.
  std::shared_lock<std::shared_mutex> lock(m_infoLock);
  return m_deviceInfos;
}

QMap<QString, AppInfos> IPod::getAllAppInfos() {
  std::shared_lock<std::shared_mutex> lock(m_infoLock);
  return m_appInfos;
}
