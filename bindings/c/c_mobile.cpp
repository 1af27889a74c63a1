// SPDX-License-Identifier: LGPL-2.1-or-later
// What a C host does with a mobile device: retries, reloading, lockdown
// values, applications, settings, the file service and the sync lock.
#include "c_device.h"
#include "c_mobile.h"
#include "c_text.h"

#include "mobile/lockdown_session.h"

#include <zephlin/entry.h>
#include <zephlin/file_helpers.h>
#include <zephlin/ipod.h>
#include <zephlin/lockdown.h>
#include <zephlin/settings.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs `use` with the object and its mobile record, for mobile devices
// whose object is alive; the result otherwise.
template <typename F>
zephlin_error withRecord(zephlin_device* device, F&& use) {
  if (!device) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  if (device->kind.load() != ZEPHLIN_KIND_MOBILE) return ZEPHLIN_ERROR_NOT_SUPPORTED;
  zephlin::ReadLock lock(device->use);
  if (!device->object) return ZEPHLIN_ERROR_GONE;
  IPod* ipod = dynamic_cast<IPod*>(device->object);
  _mobile_t* record = ipod ? ipod->getMobileData() : nullptr;
  if (!record || !record->device) return ZEPHLIN_ERROR_DEVICE;
  return use(ipod, record);
}

// As withRecord, for the file helpers: also needs the file service.
template <typename F>
zephlin_error withFiles(zephlin_device* device, const char* path, F&& use) {
  if (!path) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withRecord(device, [&](IPod*, _mobile_t* record) {
    if (!record->afcHandle) return ZEPHLIN_ERROR_NO_CONNECTION;
    return use(record);
  });
}

zephlin_error yes(bool ok, zephlin_error otherwise) { return ok ? ZEPHLIN_OK : otherwise; }

}  // namespace

namespace cbind {

void closeFiles(IIPod* object) {
  IPod* ipod = dynamic_cast<IPod*>(object);
  _mobile_t* record = ipod ? ipod->getMobileData() : nullptr;
  if (!record || !record->afcHandle) return;
  AFCConnectionClose(record->afcHandle);
  record->afcHandle = nullptr;
}

}  // namespace cbind

extern "C" {

zephlin_error zephlin_device_retry(zephlin_device* device) {
  return withRecord(device, [](IPod* ipod, _mobile_t*) {
    IIPodMedium* medium = GetIPodMedium();
    if (!medium) return ZEPHLIN_ERROR_NOT_STARTED;
    medium->retryConnect(ipod);
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_reload(zephlin_device* device) {
  return withRecord(device, [](IPod* ipod, _mobile_t*) {
    ipod->open();
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_itunes_xml(zephlin_device* device, char** xml) {
  if (!xml) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withRecord(device, [xml](IPod*, _mobile_t* record) {
    char* text = getplistfromDevice(record, nullptr);
    if (!text) return ZEPHLIN_ERROR_DEVICE;
    *xml = text;  // malloc'd: zephlin_free releases it as freexmldata would
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_applications(zephlin_device* device, zephlin_app** apps, size_t* count) {
  if (!device || !apps || !count) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  QMap<QString, AppInfos> all;
  if (!cbind::withObject(device, [&](IIPod* d) { all = d->getAllAppInfos(); })) return ZEPHLIN_ERROR_GONE;
  *apps = nullptr;
  *count = 0;
  if (all.isEmpty()) return ZEPHLIN_OK;
  // One allocation: the records, then their texts.
  std::vector<QByteArray> texts;
  size_t bytes = static_cast<size_t>(all.size()) * sizeof(zephlin_app);
  for (const AppInfos& a : all) {
    for (const QString* t : {&a.bundleIdentifier, &a.bundleName, &a.displayName, &a.container}) {
      texts.push_back(t->toUtf8());
      bytes += cbind::placedSize(texts.back());
    }
  }
  char* block = static_cast<char*>(std::malloc(bytes));
  if (!block) return ZEPHLIN_ERROR_NO_MEMORY;
  auto* records = reinterpret_cast<zephlin_app*>(block);
  char* next = block + static_cast<size_t>(all.size()) * sizeof(zephlin_app);
  const auto place = [&next](const QByteArray& text) { return cbind::placeText(next, text); };
  for (size_t i = 0; i < static_cast<size_t>(all.size()); ++i) {
    records[i].bundle_identifier = place(texts[i * 4]);
    records[i].bundle_name = place(texts[i * 4 + 1]);
    records[i].display_name = place(texts[i * 4 + 2]);
    records[i].container = place(texts[i * 4 + 3]);
  }
  *apps = records;
  *count = static_cast<size_t>(all.size());
  return ZEPHLIN_OK;
}

zephlin_error zephlin_device_rename(zephlin_device* device, const char* name) {
  if (!name) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withRecord(device, [name](IPod* ipod, _mobile_t*) {
    return yes(ipod->rename(QString::fromUtf8(name)), ZEPHLIN_ERROR_DEVICE);
  });
}

zephlin_error zephlin_device_backup_encrypted(zephlin_device* device, int* encrypted) {
  if (!encrypted) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withRecord(device, [encrypted](IPod* ipod, _mobile_t*) {
    bool answer = false;
    if (!ipod->checkBackupEncrypted(answer)) return ZEPHLIN_ERROR_DEVICE;
    *encrypted = answer ? 1 : 0;
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_contact_sync(zephlin_device* device, int* tethered_disabled, int* icloud) {
  return withRecord(device, [=](IPod*, _mobile_t* record) {
    // Each connects and starts a session of its own.
    const int disabled = tethered_disabled ? isContactSyncBytethered(record) : 0;
    const int iCloud = icloud ? isContactSyncByiCloud(record) : 0;
    if (tethered_disabled) *tethered_disabled = disabled != 0 ? 1 : 0;
    if (icloud) *icloud = iCloud;
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_enable_tethered_contact_sync(zephlin_device* device) {
  return withRecord(device, [](IPod*, _mobile_t* record) {
    return yes(settetheredenable(record) == 1, ZEPHLIN_ERROR_NOT_FOUND);
  });
}

zephlin_error zephlin_device_open_files(zephlin_device* device) {
  return withRecord(device, [](IPod*, _mobile_t* record) {
    if (record->afcHandle) return ZEPHLIN_OK;
    LockdownSession lockdown(record->device);
    if (!lockdown.startSession()) return ZEPHLIN_ERROR_DEVICE;
    CFTypeHolder service(CStr2CFString("com.apple.afc", kCFStringEncodingUTF8));
    uint32_t connection = 0;
    if (AMDeviceStartService(record->device, service.refValue(), &connection) != 0) return ZEPHLIN_ERROR_DEVICE;
    AFCConnectionRef afc = nullptr;
    if (AFCConnectionOpen(connection, 0, &afc) != 0 || !afc) {
      AMDServiceConnectionInvalidate(connection);
      return ZEPHLIN_ERROR_DEVICE;
    }
    record->afcHandle = afc;
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_close_files(zephlin_device* device) {
  return withRecord(device, [](IPod* ipod, _mobile_t*) {
    cbind::closeFiles(ipod);
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_file_exists(zephlin_device* device, const char* path) {
  return withFiles(device, path,
                   [path](_mobile_t* r) { return yes(mobile_fileexists(path, r) == 1, ZEPHLIN_ERROR_NOT_FOUND); });
}

zephlin_error zephlin_device_dir_exists(zephlin_device* device, const char* path) {
  return withFiles(device, path,
                   [path](_mobile_t* r) { return yes(mobile_direxists(path, r) == 1, ZEPHLIN_ERROR_NOT_FOUND); });
}

zephlin_error zephlin_device_mkdir(zephlin_device* device, const char* path) {
  return withFiles(device, path,
                   [path](_mobile_t* r) { return yes(mobile_mkdir(path, r) == 1, ZEPHLIN_ERROR_DEVICE); });
}

zephlin_error zephlin_device_rename_file(zephlin_device* device, const char* old_path, const char* new_path) {
  if (!new_path) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withFiles(device, old_path, [=](_mobile_t* r) {
    return yes(mobile_rename(old_path, new_path, r) == 1, ZEPHLIN_ERROR_DEVICE);
  });
}

zephlin_error zephlin_device_file_size(zephlin_device* device, const char* path, uint64_t* size) {
  if (!size) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withFiles(device, path, [=](_mobile_t* r) {
    // getFileSize leaves the value alone when the path has none.
    if (mobile_fileexists(path, r) != 1) return ZEPHLIN_ERROR_NOT_FOUND;
    unsigned long value = ~0UL;
    getFileSize(r, path, &value);
    if (value == ~0UL) return ZEPHLIN_ERROR_DEVICE;
    *size = value;
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_read_file(zephlin_device* device, const char* path, char** data, size_t* size) {
  if (!data || !size) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  return withFiles(device, path, [=](_mobile_t* r) {
    if (mobile_fileexists(path, r) != 1) return ZEPHLIN_ERROR_NOT_FOUND;
    char* buffer = nullptr;
    unsigned long length = 0;
    readFileMobile(r, path, &buffer, &length);
    // An empty file reads as nothing read: it gives an empty text.
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (!text) {
      freexmldata(buffer);
      return ZEPHLIN_ERROR_NO_MEMORY;
    }
    if (length > 0 && buffer) std::memcpy(text, buffer, length);
    text[length] = '\0';
    freexmldata(buffer);
    *data = text;
    *size = length;
    return ZEPHLIN_OK;
  });
}

zephlin_error zephlin_device_begin_sync(zephlin_device* device) {
  return withRecord(device, [](IPod* ipod, _mobile_t* record) {
    if (!record->afcHandle) return ZEPHLIN_ERROR_NO_CONNECTION;
    return yes(ipod->beginSync(), ZEPHLIN_ERROR_DEVICE);
  });
}

zephlin_error zephlin_device_end_sync(zephlin_device* device) {
  return withRecord(device, [](IPod* ipod, _mobile_t* record) {
    if (!record->afcHandle) return ZEPHLIN_ERROR_NO_CONNECTION;
    return yes(ipod->endSync(), ZEPHLIN_ERROR_DEVICE);
  });
}

}  // extern "C"
