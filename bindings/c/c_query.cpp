// SPDX-License-Identifier: LGPL-2.1-or-later
// What the C interface answers about a device: identity, generation,
// values of its information tree, capabilities, media kinds, storage,
// artwork formats and codec limits.
#include "c_device.h"
#include "c_text.h"

#include <zephlin/disk_description.h>
#include <zephlin/ipod.h>
#include <zephlin/sysinfo_extended.h>

#include <cstdlib>
#include <cstring>

using cbind::withObject;

namespace {

// A text getter of the device object, as a text of the handle.
const char* text(zephlin_device* device, QString (IIPod::*getter)()) {
  QString value;
  if (!withObject(device, [&](IIPod* d) { value = (d->*getter)(); })) return "";
  return device->intern(value);
}

template <typename T>
T answer(zephlin_device* device, T fallback, T (IIPod::*getter)()) {
  T value = fallback;
  withObject(device, [&](IIPod* d) { value = (d->*getter)(); });
  return value;
}

// The node at a '/'-separated path of the tree, or null.
const DeviceInfos* nodeAt(const QMap<QString, DeviceInfos>& tree, const QString& path) {
  const QMap<QString, DeviceInfos>* level = &tree;
  const DeviceInfos* node = nullptr;
  for (const QString& part : path.split('/')) {
    if (!level) return nullptr;
    const auto it = level->constFind(part);
    if (it == level->constEnd()) return nullptr;
    node = &it.value();
    level = &node->children;
  }
  return node;
}

void copyFormat(const _ArtworkFormat& f, zephlin_artwork_format& c) {
  c.format_id = f.formatId;
  c.width = f.width;
  c.height = f.height;
  c.pixel_format = f.pixelFormat;
  c.image_size = f.imageSize;
  c.crop = f.crop;
  c.face_album = f.isFaceAlbum;
  c.separate_file = f.separateFile;
  c.quality = f.quality;
  c.rotation = f.rotation;
  c.bottom_inset = f.bottomInset;
  c.left_inset = f.leftInset;
  c.right_inset = f.rightInset;
  c.top_inset = f.topInset;
  std::memcpy(c.back_color, f.backColor, sizeof c.back_color);
  c.display_width = f.displayWidth;
  c.interlaced = f.interlaced;
  c.align_row_bytes = f.alignRowBytes;
  c.color_adjustment = f.colorAdjustment;
  c.gamma = f.gamma;
  c.associated_format = f.associatedFormat;
  c.row_bytes_alignment = f.rowBytesAlignment;
  c.offset_alignment = f.offsetAlignment;
}

}  // namespace

extern "C" {

zephlin_kind zephlin_device_kind(zephlin_device* device) {
  return device ? static_cast<zephlin_kind>(device->kind.load()) : ZEPHLIN_KIND_MOBILE;
}

const char* zephlin_kind_name(zephlin_kind kind) {
  switch (kind) {
    case ZEPHLIN_KIND_DISK: return "disk";
    case ZEPHLIN_KIND_MOBILE: return "mobile";
    case ZEPHLIN_KIND_RECOVERY: return "recovery";
    case ZEPHLIN_KIND_DFU: return "dfu";
  }
  return "mobile";
}

int zephlin_device_last_event(zephlin_device* device) { return device ? device->lastEvent.load() : -1; }

int zephlin_device_present(zephlin_device* device) { return device && device->present.load() ? 1 : 0; }

const char* zephlin_device_key(zephlin_device* device) {
  if (!device) return "";
  std::string key;
  {
    zephlin::MutexLock lock(device->textMutex);
    key = device->key;
  }
  return device->intern(key);
}

const char* zephlin_device_name(zephlin_device* device) { return text(device, &IIPod::getName); }
const char* zephlin_device_serial_number(zephlin_device* device) { return text(device, &IIPod::getSerialNum); }
const char* zephlin_device_model_number(zephlin_device* device) { return text(device, &IIPod::getModelNum); }
const char* zephlin_device_firmware(zephlin_device* device) { return text(device, &IIPod::getSoftwareVersion); }
const char* zephlin_device_product_type(zephlin_device* device) { return text(device, &IIPod::getProductType); }
const char* zephlin_device_udid(zephlin_device* device) { return text(device, &IIPod::getBaseUDID); }
const char* zephlin_device_family_id(zephlin_device* device) { return text(device, &IIPod::getFamilyID); }
const char* zephlin_device_color(zephlin_device* device) { return text(device, &IIPod::getDeviceColor); }
const char* zephlin_device_file_system(zephlin_device* device) { return text(device, &IIPod::getFileSystem); }
const char* zephlin_device_feedback(zephlin_device* device) { return text(device, &IIPod::getInfo4Feedback); }
const char* zephlin_device_generation_name(zephlin_device* device) {
  return text(device, &IIPod::getGenerationName);
}

const char* zephlin_device_description_source(zephlin_device* device) {
  if (!device) return "";
  std::string source;
  {
    zephlin::MutexLock lock(device->textMutex);
    source = device->descriptionSource;
  }
  return device->intern(source);
}

const char* zephlin_device_arrival_failure(zephlin_device* device) {
  QString failure;
  if (!withObject(device, [&](IIPod* d) {
        if (const IPod* ipod = dynamic_cast<const IPod*>(d)) failure = ipod->getArrivalFailure();
      }))
    return "";
  return device->intern(failure);
}

int zephlin_device_applications_cut(zephlin_device* device) {
  bool cut = false;
  withObject(device, [&](IIPod* d) {
    if (const IPod* ipod = dynamic_cast<const IPod*>(d)) cut = ipod->isAppListCut();
  });
  return cut ? 1 : 0;
}

uint64_t zephlin_device_ecid(zephlin_device* device) {
  const uint64_t ecid = answer<uint64_t>(device, 0, &IIPod::getECID);
  if (ecid != 0) device->ecid.store(ecid);
  return ecid != 0 || !device ? ecid : device->ecid.load();
}

int zephlin_device_generation(zephlin_device* device) {
  int generation = 0;
  withObject(device, [&](IIPod* d) { generation = static_cast<int>(d->getGeneration()); });
  return generation;
}

const char* zephlin_device_value(zephlin_device* device, const char* key) {
  if (!key) return nullptr;
  bool found = false;
  QString value;
  withObject(device, [&](IIPod* d) {
    const QMap<QString, DeviceInfos> tree = d->getAllDeviceInfos();
    if (const DeviceInfos* node = nodeAt(tree, QString::fromUtf8(key))) {
      found = true;
      value = node->value;
    }
  });
  return found ? device->intern(value) : nullptr;
}

zephlin_error zephlin_device_values_xml(zephlin_device* device, char** xml) {
  if (!device || !xml) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  QMap<QString, DeviceInfos> tree;
  if (!withObject(device, [&](IIPod* d) { tree = d->getAllDeviceInfos(); })) return ZEPHLIN_ERROR_GONE;
  return cbind::treeXml(tree, xml);
}

unsigned zephlin_device_capabilities(zephlin_device* device) {
  unsigned caps = 0;
  withObject(device, [&](IIPod* d) {
    if (d->isIPhoneFamily()) caps |= ZEPHLIN_CAP_IPHONE_FAMILY;
    if (d->isSupportPhoto()) caps |= ZEPHLIN_CAP_PHOTO;
    if (d->isSupportSMS()) caps |= ZEPHLIN_CAP_SMS;
    if (d->isSupportConcent()) caps |= ZEPHLIN_CAP_CONTENT;
    if (d->isATHDeivce()) caps |= ZEPHLIN_CAP_ATH;
    if (d->isSupportWiffSyncing()) caps |= ZEPHLIN_CAP_WIFI_SYNC;
    if (d->isSupportAirTraffic()) caps |= ZEPHLIN_CAP_AIR_TRAFFIC;
    if (d->isSupportCDB()) caps |= ZEPHLIN_CAP_CDB;
  });
  return caps;
}

int zephlin_device_checksum_type(zephlin_device* device) { return answer(device, 0, &IIPod::getChecksumType); }

uint32_t zephlin_device_media_kinds(zephlin_device* device) {
  uint32_t kinds = 0;
  withObject(device, [&](IIPod* d) {
    for (int kind = IIPod::MEDIA_TYPE_0; kind <= IIPod::MEDIA_TYPE_12; ++kind)
      if (d->isSupportMediaType(static_cast<IIPod::DeviceMediaType>(kind))) kinds |= 1u << kind;
  });
  return kinds;
}

zephlin_error zephlin_device_storage(zephlin_device* device, zephlin_storage* storage) {
  if (!device || !storage) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  zephlin_storage s{};
  const bool alive = withObject(device, [&](IIPod* d) {
    s.app_kb = d->getUsedAppSpaceKB();
    s.data_kb = d->getUsedDataSpaceKB();
    s.user_data_kb = d->getUsedUserDataSpaceKB();
    s.logs_kb = d->getUsedLogsSpaceKB();
    s.audio_kb = d->getUsedAudioSpaceKB();
    s.video_kb = d->getUsedVideoSpaceKB();
    s.photo_kb = d->getUsedPhotoSpaceKB();
    s.book_kb = d->getUsedBookSpaceKB();
    s.total_kb = d->getUsedTotalSpaceKB();
    s.free_kb = d->getUsedFreeSpaceKB();
  });
  if (!alive) return ZEPHLIN_ERROR_GONE;
  *storage = s;
  return ZEPHLIN_OK;
}

zephlin_error zephlin_device_set_asset_metrics(zephlin_device* device, const void* data, size_t length) {
  if (!device || !data || length > static_cast<size_t>(INT32_MAX)) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const bool alive = withObject(device, [&](IIPod* d) {
    d->setAssetMetrics(static_cast<const unsigned char*>(data), static_cast<int>(length));
  });
  return alive ? ZEPHLIN_OK : ZEPHLIN_ERROR_GONE;
}

zephlin_error zephlin_device_artwork_formats(zephlin_device* device, zephlin_artwork_kind kind,
                                             zephlin_artwork_format** formats, size_t* count) {
  if (!device || !formats || !count || (kind != ZEPHLIN_ARTWORK_COVER && kind != ZEPHLIN_ARTWORK_PHOTO))
    return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  std::vector<_ArtworkFormat> copies;
  const bool alive = withObject(device, [&](IIPod* d) {
    // The records built from a device's description live as long as the
    // object: copied while it is held.
    const QList<_ArtworkFormat const*> list =
        kind == ZEPHLIN_ARTWORK_COVER ? d->getSupportCovrArtworkFmts() : d->getSupportPhotoArtworkFmts();
    for (const _ArtworkFormat* f : list)
      if (f) copies.push_back(*f);
  });
  if (!alive) return ZEPHLIN_ERROR_GONE;
  *formats = nullptr;
  *count = 0;
  if (copies.empty()) return ZEPHLIN_OK;
  auto* out = static_cast<zephlin_artwork_format*>(std::calloc(copies.size(), sizeof(zephlin_artwork_format)));
  if (!out) return ZEPHLIN_ERROR_NO_MEMORY;
  for (size_t i = 0; i < copies.size(); ++i) copyFormat(copies[i], out[i]);
  *formats = out;
  *count = copies.size();
  return ZEPHLIN_OK;
}

zephlin_error zephlin_device_codecs(zephlin_device* device, uint64_t* family_id, char** audio_xml, char** video_xml) {
  if (!device) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  sysinfo_extended_t* record = nullptr;
  if (!withObject(device, [&](IIPod* d) { record = diskDeviceCodecs(d); })) return ZEPHLIN_ERROR_GONE;
  if (!record) return ZEPHLIN_ERROR_NOT_FOUND;
  zephlin_error result = ZEPHLIN_OK;
  char* audio = nullptr;
  char* video = nullptr;
  if (audio_xml && record->audioCodecs && (result = cbind::plistXml(record->audioCodecs, &audio)) != ZEPHLIN_OK) {
  } else if (video_xml && record->videoCodecs) {
    result = cbind::plistXml(record->videoCodecs, &video);
  }
  const uint64_t family = record->familyId;
  // The caller of diskDeviceCodecs owns the record and both nodes.
  if (record->audioCodecs) plist_free(record->audioCodecs);
  if (record->videoCodecs) plist_free(record->videoCodecs);
  std::free(record);
  if (result != ZEPHLIN_OK) {
    std::free(audio);
    std::free(video);
    return result;
  }
  if (family_id) *family_id = family;
  if (audio_xml) *audio_xml = audio;
  if (video_xml) *video_xml = video;
  return ZEPHLIN_OK;
}

}  // extern "C"
