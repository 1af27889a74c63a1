// SPDX-License-Identifier: LGPL-2.1-or-later
// Operations of the device object that work on its mobile record: loading
// its information on open, renaming, the backup-encryption question and the
// sync lock.
#include <zephlin/ipod.h>
#include <zephlin/lockdown.h>
#include <zephlin/settings.h>
#include <zephlin/sync_lock.h>

#include "mobile/lockdown_session.h"

#include <mobilebridge/bridge.h>

bool IPod::open() {
  _mobile_t* record = m_mobile.load();
  if (!record) return true;
  LockdownSession lockdown(record->device);
  if (lockdown.connected() && lockdown.startSession()) loadIPhoneInfo(record, this);
  return true;
}

bool IPod::rename(const QString& name) {
  _mobile_t* record = m_mobile.load();
  if (!record) return false;
  // The information tree keeps the old name until it is read again.
  return rename_device(record, name.toUtf8().constData()) == 0;
}

bool IPod::checkBackupEncrypted(bool& encrypted) {
  _mobile_t* record = m_mobile.load();
  if (!record) return false;
  // Drops a connection this thread left open; one another thread holds
  // stays open for it.
  AMDeviceDisconnect(record->device);
  LockdownSession lockdown(record->device);
  if (!lockdown.startSession()) return false;
  encrypted = isiPhoneBackupEncrypted(record);
  return true;
}

bool IPod::beginSync() { return ::beginSync(m_mobile.load()) != 0; }

bool IPod::endSync() { return ::endSync(m_mobile.load()) != 0; }
