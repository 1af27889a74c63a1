// SPDX-License-Identifier: LGPL-2.1-or-later
// The device object: construction for each kind of connection, the listener
// registry, closing, the mobile record and the plumbing getters.
#include <zephlin/ipod.h>

#include "device/ipod_notes.h"

#include "device/ipod_key_changes.h"

#include <atomic>

#include <mobilebridge/bridge.h>
#include <supportkit/log.h>

#include <QStandardPaths>

namespace {

QString defaultCacheDir() { return QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/"; }

}  // namespace

IPod::IPod(QString mountPoint, IIPod::EnumDeviceType type)
    : m_mountPoint(std::move(mountPoint)), m_deviceType(type), m_cacheDir(defaultCacheDir()) {
  fillMediaSupportTable();
}

IPod::IPod(_mobile_t* record, IIPod::EnumDeviceType type)
    : m_deviceType(type), m_mobile(record), m_cacheDir(defaultCacheDir()) {}

IPod::IPod(am_recovery_device* handle, int arrivalEvent, IIPod::EnumDeviceType type)
    : m_deviceType(type),
      m_recoveryDevice(handle),
      m_recoveryKind(arrivalEvent == IPOD_EVENT_RECOVERY_CONNECTED ? 1 : 2),
      m_cacheDir(defaultCacheDir()) {}

IPod::~IPod() {
  forgetNotes(this);
  // Records the manager attached are released with the object that holds
  // them; so is the notification-proxy connection the manager opened in each.
  for (const auto& record : m_ownedRecords) AMDServiceConnectionInvalidate(record->notifyConnection.load());
}

void IPod::registerIPodListener(IPodListener* listener) { m_distributor.registerIPodListener(listener); }
void IPod::unregisterIPodListener(IPodListener* listener) { m_distributor.unregisterIPodListener(listener); }
void IPod::notifyEvent(IPod_Event_Type event, IIPod* device) { m_distributor.notifyEvent(event, device); }
void IPod::clearListerners() { m_distributor.clearListerners(); }

void IPod::close() {
  Log("zephlin", 0, "device is removed !!!");
  m_closed.store(true);
}

bool IPod::isClosed() { return m_closed.load(); }

bool IPod::reopen(DeviceDBStatus_st*) { return false; }

IIPod::EnumDeviceType IPod::getDeviceType() { return m_deviceType; }

void IPod::setInputContectDisp(InputContentDisplay* display) { m_inputDisplay.store(display); }

AFCConnectionRef IPod::afcConnection() {
  _mobile_t* record = m_mobile.load();
  return record ? record->afcHandle : nullptr;
}

am_device* IPod::amDevice() {
  _mobile_t* record = m_mobile.load();
  return record ? record->device : nullptr;
}

am_recovery_device* IPod::recDevice() { return m_recoveryDevice; }

void IPod::setCacheDir(QString dir) {
  if (!dir.endsWith("/") && !dir.endsWith("\\")) dir += "/";
  // Swapped in rather than assigned: the old text, which readers may still
  // share, is released by the inline destructor of `dir` after the lock,
  // where ThreadSanitizer sees its reference count (Qt itself is not built
  // for it).
  zephlin::WriteLock lock(m_infoLock);
  m_cacheDir.swap(dir);
}

QString IPod::getCacheDir() {
  zephlin::ReadLock lock(m_infoLock);
  return m_cacheDir;
}

void IPod::setMontPoint(const QString& mountPoint) {
  if (mountPoint.trimmed().isEmpty()) return;
  QString text = mountPoint;  // swapped in, as in setCacheDir
  {
    zephlin::WriteLock lock(m_infoLock);
    m_mountPoint.swap(text);
  }
  // Counted after the change: an index built before this sees the count move.
  device::noteKeyChange();
}

bool IPod::hasOwnMountPoint() {
  zephlin::ReadLock lock(m_infoLock);
  return !m_mountPoint.isEmpty();
}

namespace {
std::atomic<uint64_t> g_keyChanges{0};
}  // namespace

uint64_t device::keyChanges() { return g_keyChanges.load(std::memory_order_acquire); }
void device::noteKeyChange() { g_keyChanges.fetch_add(1, std::memory_order_acq_rel); }

_mobile_t* IPod::getMobileData() { return m_mobile.load(); }
_mobile_t* IPod::getMobile_t() { return m_mobile.load(); }

void IPod::setMobileData(_mobile_t* record) {
  if (record) m_mobile.store(record);
}

void IPod::adoptMobileData(_mobile_t* record) {
  if (!record) return;
  {
    zephlin::MutexLock lock(m_recordLock);
    m_ownedRecords.emplace_back(record);
  }
  m_mobile.store(record);
}

// The raw trees are handed out unguarded, as their declaration says.
QMap<QString, DeviceInfos>* IPod::getDeviceInfosMap() { return &m_deviceInfos; }
QMap<QString, AppInfos>* IPod::getAppInfosMap() { return &m_appInfos; }
