// SPDX-License-Identifier: LGPL-2.1-or-later
// A disk-mode iPod's description of itself, for C hosts.
#include "c_device.h"

#include <zephlin/disk_description.h>

#include <string>
#include <vector>

// Turns a description read from a mount point or from a device handle into an object that C hosts
// can query. Both routes end in the same wrapping step, which stores the Qt result beside UTF-8
// copies of its texts. Accessors hand out pointers into those copies, so they stay valid until the
// host frees the description. Values looked up by key are converted on demand and added under the
// mutex; the rest is not changed after wrapping.
struct zephlin_description {
  DiskDescription description;
  std::string sources, mountPoint, xml;
  std::vector<std::string> paths;
  // Values asked for, kept for the life of the description.
  zephlin::Mutex mutex;
  // Held by pointer because growing the vector would otherwise move the strings, and short texts
  // stored inside them would change address after being handed out.
  std::vector<std::unique_ptr<std::string>> values ZEPHLIN_GUARDED_BY(mutex);
};

namespace {

// Only the no-SCSI bit is looked at; other bits are ignored.
int diskFlags(unsigned flags) {
  return (flags & ZEPHLIN_DESCRIPTION_NO_SCSI) != 0 ? DISK_DESCRIPTION_NO_SCSI : DISK_DESCRIPTION_DEFAULT;
}

zephlin_description* wrap(DiskDescription&& description) {
  auto* d = new (std::nothrow) zephlin_description;
  if (!d) return nullptr;
  d->description = std::move(description);
  d->sources = d->description.sourceText().toStdString();
  d->mountPoint = d->description.mountPoint.toStdString();
  d->xml = d->description.xml.toStdString();
  // Filled in the order of the attempts, so paths[i] belongs to attempt i.
  for (const DiskDescriptionAttempt& a : d->description.attempts) d->paths.push_back(a.path.toStdString());
  return d;
}

}  // namespace

extern "C" {

// Success means a description was made, not that one was found on the disk; hosts learn that from
// zephlin_description_found.
zephlin_error zephlin_read_description(const char* mount_point, unsigned flags, zephlin_description** description) {
  if (!mount_point || !description) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  zephlin_description* d = wrap(readDiskDescription(QString::fromUtf8(mount_point), diskFlags(flags)));
  if (!d) return ZEPHLIN_ERROR_NO_MEMORY;
  *description = d;
  return ZEPHLIN_OK;
}

// With a null description the call still reads the device and records the source text on its
// handle.
zephlin_error zephlin_device_describe(zephlin_device* device, unsigned flags, zephlin_description** description) {
  if (!device) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  if (device->kind.load() != ZEPHLIN_KIND_DISK) return ZEPHLIN_ERROR_NOT_SUPPORTED;
  DiskDescription read;
  bool found = false;
  // The handle's shared lock is held for the whole read, so the object cannot be forgotten during
  // it.
  if (!cbind::withObject(device, [&](IIPod* d) { found = describeDiskDevice(d, &read, diskFlags(flags)); }))
    return ZEPHLIN_ERROR_GONE;
  {
    zephlin::MutexLock lock(device->textMutex);
    // Must come before the result is moved into the wrapper below. A failed read keeps the source
    // text recorded earlier.
    if (found) device->descriptionSource = read.sourceText().toStdString();
  }
  if (description) {
    *description = wrap(std::move(read));
    if (!*description) return ZEPHLIN_ERROR_NO_MEMORY;
  }
  // A description that was not found is still handed out with its attempts, so the host has to
  // free it after this error too.
  return found ? ZEPHLIN_OK : ZEPHLIN_ERROR_NOT_FOUND;
}

void zephlin_description_free(zephlin_description* description) { delete description; }

int zephlin_description_found(const zephlin_description* description) {
  return description && description->description.found() ? 1 : 0;
}

const char* zephlin_description_sources(const zephlin_description* description) {
  return description ? description->sources.c_str() : "";
}

const char* zephlin_description_mount_point(const zephlin_description* description) {
  return description ? description->mountPoint.c_str() : "";
}

const char* zephlin_description_xml(const zephlin_description* description) {
  return description ? description->xml.c_str() : "";
}

size_t zephlin_description_attempt_count(const zephlin_description* description) {
  return description ? static_cast<size_t>(description->description.attempts.size()) : 0;
}

zephlin_error zephlin_description_get_attempt(const zephlin_description* description, size_t index,
                                          zephlin_description_attempt* attempt) {
  // Checking the range as size_t first keeps the later cast to int in bounds: with 3 attempts,
  // index 2 is the last accepted.
  if (!description || !attempt || index >= static_cast<size_t>(description->description.attempts.size()))
    return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const DiskDescriptionAttempt& a = description->description.attempts.at(static_cast<int>(index));
  attempt->source = static_cast<zephlin_description_source>(a.source);
  attempt->status = static_cast<int>(a.status);
  attempt->error = a.error;
  attempt->path = description->paths[index].c_str();
  attempt->status_text = diskDescriptionStatusText(a.status);
  return ZEPHLIN_OK;
}

// Null means the key is absent, while a key with an empty value gives an empty string.
const char* zephlin_description_value(const zephlin_description* description, const char* key) {
  if (!description || !key) return nullptr;
  const auto it = description->description.infos.constFind(QString::fromUtf8(key));
  if (it == description->description.infos.constEnd()) return nullptr;
  auto* d = const_cast<zephlin_description*>(description);
  zephlin::MutexLock lock(d->mutex);
  // Each call adds a new string, even for a key asked before, so repeated lookups use more memory
  // until the description is freed.
  d->values.push_back(std::make_unique<std::string>(it.value().value.toStdString()));
  return d->values.back()->c_str();
}

}  // extern "C"
