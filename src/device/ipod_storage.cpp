// SPDX-License-Identifier: LGPL-2.1-or-later
// Storage usage: the asset-metrics message the host hands in, parsed into a
// tree of sizes per category, and the usage counters derived from it.
#include <zephlin/ipod.h>

#include <mobilebridge/cftype.h>
#include <plistgate/binary_list.h>
#include <supportkit/log.h>

#include "volume_space.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The message is read in place from the gate's checked list; parserParams
// reads a tree libplist built. One filler serves both, through these
// overloads.
using plistgate::BinaryObject;

bool isDict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }
bool isDict(const BinaryObject& object) { return object.type() == PLIST_DICT; }

bool readUint(plist_t node, uint64_t& number) {
  if (plist_get_node_type(node) != PLIST_UINT) return false;
  plist_get_uint_val(node, &number);
  return true;
}
bool readUint(const BinaryObject& object, uint64_t& number) { return object.uintValue(number); }

// The host hands in the message as it came from the device, which controls
// how deeply it nests. The root is level 1; sub-dictionaries below level 64
// are not stored, which bounds the recursion and the tree. The categories the
// counters read are at levels 2 and 3.
constexpr int kMaxLevels = 64;
// The message is read in place from the gate's checked list, whose keys are
// read in time linear in their length: a category name of any length is
// kept. parserParams reads a tree libplist built, out of which reading a key
// costs time that grows with the square of its length: there keys longer
// than this are skipped (and counted, for the log). Both are stated in ipod.h.
constexpr size_t kMaxTreeKeyBytes = 65536;
constexpr size_t kAnyLength = static_cast<size_t>(-1);

// a + b, or the largest value where the sum would pass it: a size that
// wrapped past 2^64 would read as almost nothing.
uint64_t saturatingSum(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// Whether the key's bytes are `name`: lengths first, which tell the four
// size keys apart.
template <size_t N>
bool keyIs(const std::string& key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

template <typename Visit>
void forEachEntry(plist_t dict, Visit&& visit) {
  plistForEachEntry(dict, kMaxTreeKeyBytes, visit);
}

template <typename Visit>
void forEachEntry(const BinaryObject& dict, Visit&& visit) {
  std::string key;
  for (uint64_t i = 0, n = dict.size(); i < n; ++i) {
    const bool keyRead = dict.key(i).text(key, kAnyLength);
    visit(static_cast<const std::string&>(key), keyRead, dict.value(i));
  }
}

// Fills `target` from one category dictionary. The target's own numbers start
// again from 0; its children are kept, and a sub-dictionary replaces the child
// stored under the same key, so a category missing from a newer message keeps
// its earlier subtree.
template <typename Dict>
void fillSizeNode(const Dict& dict, IPod::DeviceSizeInfo& target, size_t& skippedKeys, int level = 1) {
  target.physicalSize = 0;
  target.purgeableSize = 0;
  target.freeSize = 0;
  target.count = 0;
  forEachEntry(dict, [&](const std::string& rawKey, bool keyRead, const auto& value) {
    if (!keyRead) {
      ++skippedKeys;
      return;
    }
    // The size keys are ASCII: compared as the bytes read, with no text made.
    if (!rawKey.empty() && rawKey[0] == '_') {
      uint64_t number = 0;
      if (!readUint(value, number)) return;
      if (keyIs(rawKey, "_PhysicalSize")) target.physicalSize = number;
      else if (keyIs(rawKey, "_PurgeableSize")) target.purgeableSize = number;
      else if (keyIs(rawKey, "_FreeSize")) target.freeSize = number;
      else if (keyIs(rawKey, "_Count")) target.count = number;
    } else if (isDict(value) && level < kMaxLevels) {
      IPod::DeviceSizeInfo child;
      fillSizeNode(value, child, skippedKeys, level + 1);
      target.children.insert(QString::fromUtf8(rawKey.data(), static_cast<int>(rawKey.size())), child);
    }
  });
}

// The selected field of the node reached from `root` through up to two
// category names; a blank name stops the descent, an unknown one gives 0.
uint64_t sizeField(const IPod::DeviceSizeInfo& root, const QString& first, const QString& second, int field) {
  const IPod::DeviceSizeInfo* node = &root;
  for (const QString* name : {&first, &second}) {
    if (name->trimmed().isEmpty()) break;
    const auto it = node->children.constFind(*name);
    if (it == node->children.constEnd()) return 0;
    node = &it.value();
  }
  switch (field) {
    case 0: return node->freeSize;
    case 1: return node->physicalSize;
    case 2: return node->count;
    case 3: return node->purgeableSize;
    default: return 0;
  }
}

double toKB(uint64_t bytes) { return static_cast<double>(bytes) / 1024; }

// A disk-mode device that has no message with a total (which such a device
// never sends) answers the three whole-volume figures from its volume, asked
// again on every call; the other counters come from a message only.
bool fromVolume(IPod& device) {
  return device.getDeviceType() == IIPod::DEVICE_TYPE_DISK && device.getSize(QString(), QString(), 1) == 0;
}

// The space of a disk-mode device's volume as it is now; zeros when the
// volume does not answer (within the bound) or is gone.
zephlin::linuxplat::VolumeSpace volumeSpaceAt(const QString& mountPoint) {
  zephlin::linuxplat::VolumeSpace space;
  if (!zephlin::linuxplat::volumeSpace(mountPoint.toUtf8().toStdString(), space)) return {};
  return space;
}

}  // namespace

void IPod::setAssetMetrics(const unsigned char* data, int length) {
  if (!data) {
    Log("ATH", 2, "setAssetMetrics error pData is NULL");
    return;
  }
  // The message is the device's, as the host received it: it passes the gate,
  // which refuses what is too large, too deep or expands too far as a message
  // that does not parse. A negative length would read far past the caller's
  // buffer: it is taken as no message at all.
  // The gate's checked list is read in place: the counters need a few
  // numbers of it, not a tree.
  const plistgate::BinaryList message(reinterpret_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0,
                                      plistgate::Source::AssetMetrics);
  Log("IPOD", 1, "Received a asset message");
  const BinaryObject root = message.root();
  const BinaryObject params = isDict(root) ? root.find("Params") : BinaryObject();
  size_t skippedKeys = 0;
  if (isDict(params)) {
    // The tree and the counters change together, so a query never sees a
    // half-applied message.
    zephlin::MutexLock lock(m_sizeLock);
    fillSizeNode(params, m_sizeInfo, skippedKeys);
    const IPod::DeviceSizeInfo& root = m_sizeInfo;
    const QString none;
    m_appBytes = sizeField(root, QStringLiteral("Application"), none, 1);
    m_bookBytes = sizeField(root, QStringLiteral("Book"), none, 1);
    m_dataBytes = sizeField(root, QStringLiteral("Data"), none, 1);
    m_audioBytes = saturatingSum(saturatingSum(sizeField(root, QStringLiteral("Media"), QStringLiteral("Music"), 1),
                                               sizeField(root, QStringLiteral("Media"), QStringLiteral("iTunesU"), 1)),
                                 sizeField(root, QStringLiteral("VoiceMemo"), none, 1));
    m_videoBytes = saturatingSum(saturatingSum(sizeField(root, QStringLiteral("Media"), QStringLiteral("Movie"), 1),
                                               sizeField(root, QStringLiteral("Media"), QStringLiteral("HomeVideo"), 1)),
                                 sizeField(root, QStringLiteral("Media"), QStringLiteral("MusicVideo"), 1));
    m_cameraRollBytes = sizeField(root, QStringLiteral("Photo"), QStringLiteral("CameraRoll"), 1);
    m_photoBytes = sizeField(root, QStringLiteral("Photo"), QStringLiteral("Photo"), 1);
    m_ringtoneBytes = sizeField(root, QStringLiteral("Ringtone"), none, 1);
    m_userDataBytes = sizeField(root, QStringLiteral("UserData"), none, 1);
    m_logsBytes = sizeField(root, QStringLiteral("Logs"), none, 1);
    m_freeBytes = sizeField(root, none, none, 0);
    m_totalBytes = sizeField(root, none, none, 1);
  }
  if (skippedKeys > 0)
    Log("IPOD", 1, "setAssetMetrics skipped keys that are not texts: %zu", skippedKeys);
  Log("ATH", 1, "setAssetMetrics finished");
}

void IPod::parserParams(plist_t dict, IPod::DeviceSizeInfo& node) {
  // Anything but a dictionary describes no node and changes nothing.
  if (!isDict(dict)) return;
  size_t skippedKeys = 0;
  fillSizeNode(dict, node, skippedKeys);
  if (skippedKeys > 0)
    Log("IPOD", 1, "parserParams skipped keys longer than %zu bytes: %zu", kMaxTreeKeyBytes, skippedKeys);
}

uint64_t IPod::getSize(const QString& first, const QString& second, int field) {
  zephlin::MutexLock lock(m_sizeLock);
  return sizeField(m_sizeInfo, first, second, field);
}

void IPod::fetchSectionSize(plist_t dict, const char* path, uint64_t& result) {
  if (!isDict(dict) || !path) return;
  const QByteArray whole(path);
  const int dot = whole.indexOf('.');
  const QByteArray first = dot < 0 ? whole : whole.left(dot);
  // The path's bytes are Latin-1 characters; dictionary keys are UTF-8.
  plist_t node = plist_dict_get_item(dict, QString::fromLatin1(first).toUtf8().constData());
  if (!node) return;
  if (dot >= 0) {
    // Everything after the first dot, further dots included, is one key.
    const QByteArray second = whole.mid(dot + 1);
    node = isDict(node) ? plist_dict_get_item(node, QString::fromLatin1(second).toUtf8().constData()) : nullptr;
    if (!node) return;
  }
  plist_t size = isDict(node) ? plist_dict_get_item(node, "_PhysicalSize") : nullptr;
  // Only an unsigned number is a size; anything else leaves the result alone.
  if (size && plist_get_node_type(size) == PLIST_UINT) plist_get_uint_val(size, &result);
}

double IPod::getUsedSize(int) {
  if (fromVolume(*this)) return toKB(volumeSpaceAt(getMountPoint()).used);
  zephlin::MutexLock lock(m_sizeLock);
  // A report whose free size exceeds its physical size has no used space; the
  // unsigned difference would wrap around to an absurd figure.
  if (m_freeBytes > m_totalBytes) return 0.0;
  return toKB(m_totalBytes - m_freeBytes);
}

double IPod::getUsedAppSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_appBytes);
}

double IPod::getUsedBookSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_bookBytes);
}

double IPod::getUsedDataSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_dataBytes);
}

double IPod::getUsedUserDataSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_userDataBytes);
}

double IPod::getUsedLogsSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_logsBytes);
}

double IPod::getUsedAudioSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(saturatingSum(m_audioBytes, m_ringtoneBytes));  // ringtones count as audio
}

double IPod::getUsedVideoSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_videoBytes);
}

double IPod::getUsedPhotoSpaceKB() {
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(saturatingSum(m_cameraRollBytes, m_photoBytes));
}

double IPod::getUsedTotalSpaceKB() {
  if (fromVolume(*this)) return toKB(volumeSpaceAt(getMountPoint()).capacity);
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_totalBytes);
}

double IPod::getUsedFreeSpaceKB() {
  if (fromVolume(*this)) return toKB(volumeSpaceAt(getMountPoint()).free);
  zephlin::MutexLock lock(m_sizeLock);
  return toKB(m_freeBytes);
}
