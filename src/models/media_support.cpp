// SPDX-License-Identifier: LGPL-2.1-or-later
// Which media kinds a disk-mode device takes, by generation.
#include <zephlin/ipod.h>

#include <mutex>

namespace {

enum MediaSet { kBasicSet, kVideoSet, kFullSet };

struct MediaSupportRow {
  IpodGeneration generation;
  MediaSet set;
};

const MediaSupportRow kMediaSupportRows[] = {
#include "models/media_support.inc"
};

QList<IIPod::DeviceMediaType> basicSet() {
  return {IIPod::MEDIA_TYPE_0, IIPod::MEDIA_TYPE_5, IIPod::MEDIA_TYPE_6, IIPod::MEDIA_TYPE_10};
}

QList<IIPod::DeviceMediaType> videoSet() {
  return basicSet() + QList<IIPod::DeviceMediaType>{IIPod::MEDIA_TYPE_1, IIPod::MEDIA_TYPE_2, IIPod::MEDIA_TYPE_3,
                                                   IIPod::MEDIA_TYPE_4, IIPod::MEDIA_TYPE_7, IIPod::MEDIA_TYPE_8};
}

QList<IIPod::DeviceMediaType> fullSet() {
  return {IIPod::MEDIA_TYPE_0, IIPod::MEDIA_TYPE_1, IIPod::MEDIA_TYPE_2, IIPod::MEDIA_TYPE_3,
          IIPod::MEDIA_TYPE_4, IIPod::MEDIA_TYPE_5, IIPod::MEDIA_TYPE_6, IIPod::MEDIA_TYPE_7,
          IIPod::MEDIA_TYPE_8, IIPod::MEDIA_TYPE_10, IIPod::MEDIA_TYPE_11};
}

std::once_flag g_mediaSupportFilled;

}  // namespace

QMap<IpodGeneration, QList<IIPod::DeviceMediaType> > IPod::m_mapDeviceMediaSupport;

void IPod::fillMediaSupportTable() {
  // Concurrent first constructions fill the table once; afterwards it is only
  // read, without a lock.
  std::call_once(g_mediaSupportFilled, [] {
    if (!m_mapDeviceMediaSupport.isEmpty()) return;
    for (const MediaSupportRow& row : kMediaSupportRows) {
      switch (row.set) {
        case kBasicSet: m_mapDeviceMediaSupport.insert(row.generation, basicSet()); break;
        case kVideoSet: m_mapDeviceMediaSupport.insert(row.generation, videoSet()); break;
        case kFullSet: m_mapDeviceMediaSupport.insert(row.generation, fullSet()); break;
      }
    }
  });
}

bool IPod::isSupportMediaType(IIPod::DeviceMediaType type) {
  if (isIPhoneFamily()) return true;
  if (type == MEDIA_TYPE_12) return false;
  const IpodGeneration generation = getGeneration();
  const auto& table = m_mapDeviceMediaSupport;  // looked up without inserting
  const auto it = table.constFind(generation);
  if (it != table.constEnd()) return it->contains(type);
  static const QList<IIPod::DeviceMediaType> fallback = basicSet();
  return fallback.contains(type);
}
