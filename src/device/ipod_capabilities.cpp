// SPDX-License-Identifier: LGPL-2.1-or-later
// Capability queries: what a device can do, from how it is connected, its
// generation and its firmware version.
#include <zephlin/ipod.h>

#include <iterator>

namespace {

// Checksum type per generation from GEN_NANO_3 (14) to GEN_IPHONE_XS_MAX (64);
// every other generation uses type 0. The meaning of each type is the host's.
const int kChecksumTypes[] = {
    1, 1, 1,                    // GEN_NANO_3 .. GEN_NANO_5
    3, 3,                       // GEN_NANO_6, GEN_NANO_7
    1, 1, 1,                    // GEN_CLASSIC_1 .. GEN_CLASSIC_3
    0, 0,                       // GEN_VIDEO_1, GEN_VIDEO_2
    2, 2, 2,                    // GEN_TOUCH_1 .. GEN_TOUCH_3
    3, 3, 3, 3, 3, 3, 3, 3,     // GEN_TOUCH_4 .. GEN_IPAD_AIR_1
    0,                          // GEN_IPAD_AIR_2
    3, 3, 3, 3, 3, 3, 3, 3,     // GEN_IPAD_PRO_1 .. GEN_IPAD_MINI_4
    2,                          // GEN_IPHONE_1
    0, 0,                       // GEN_IPHONE_3G, GEN_IPHONE_3GS
    3, 3, 3, 3, 3, 3, 3, 3, 3,  // GEN_IPHONE_4 .. GEN_IPHONE_7
    3, 3, 3, 3, 3, 3, 3, 3, 3,  // GEN_IPHONE_7_PLUS .. GEN_IPHONE_XS_MAX
};
static_assert(std::size(kChecksumTypes) == GEN_IPHONE_XS_MAX - GEN_NANO_3 + 1, "one entry per generation");

}  // namespace

bool IPod::isIPhoneFamily() { return m_deviceType != DEVICE_TYPE_DISK; }
bool IPod::isSupportPhoto() { return isIPhoneFamily(); }
bool IPod::isSupportSMS() { return isIPhoneFamily(); }
bool IPod::isSupportWiffSyncing() { return m_deviceType != DEVICE_TYPE_DISK; }
bool IPod::isSupportAirTraffic() { return m_deviceType != DEVICE_TYPE_DISK; }
bool IPod::isATHDeivce() { return isSupportWiffSyncing() && isSupportAirTraffic(); }
bool IPod::isSupportConcent() { return true; }

bool IPod::isSupportCDB() {
  const int generation = getGeneration();
  if (generation <= GEN_NANO_4) return false;  // GEN_UNKNOWN and the older players
  if (generation <= GEN_NANO_7) return true;
  if (generation <= GEN_VIDEO_2) return false;
  const bool firmwareDecides = (generation >= GEN_TOUCH_1 && generation <= GEN_TOUCH_3) ||
                               (generation >= GEN_IPHONE_1 && generation <= GEN_IPHONE_3GS);
  if (!firmwareDecides) return true;
  // Firmware newer than 2: the whole version text as a decimal integer, so a
  // dotted version converts to 0.
  const QString version = getSoftwareVersion();
  if (version.isEmpty()) return false;
  return version.toInt(nullptr, 10) > 2;
}

int IPod::getChecksumType() {
  const int generation = getGeneration();
  if (generation < GEN_NANO_3 || generation > GEN_IPHONE_XS_MAX) return 0;
  return kChecksumTypes[generation - GEN_NANO_3];
}
