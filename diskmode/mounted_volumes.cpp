// SPDX-License-Identifier: LGPL-2.1-or-later
// The list of mounted removable media, read again only when the source
// reports a change, so an idle scanner pass costs one poll(2); and the wait
// that lets an idle scanner sleep until the system's mount table changes.
#include <zephlin/testing.h>

#include "diskmode/mounted_volumes.h"
#include "installable_slot.h"
#include "mount_monitor.h"
#include "mount_table.h"
#include "removable_block_device.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

VolumeSource::~VolumeSource() = default;

namespace linuxplat = zephlin::linuxplat;

namespace {

bool underMediaFolder(const std::string& target) {
  return target.compare(0, 7, "/media/") == 0 || target.compare(0, 11, "/run/media/") == 0;
}

ScannedVolume scannedFromBytes(const QByteArray& bytes, const QByteArray& key) {
  ScannedVolume v;
  v.bytes = bytes;
  v.path = QString::fromUtf8(bytes);
  // Invalid UTF-8 decodes to replacement characters; such a path cannot be
  // handed on as text.
  if (v.path.toUtf8() != bytes) v.path.clear();
  v.key = key;
  return v;
}

// The volumes of the system's mount table (see scannedVolumes in the header).
std::vector<ScannedVolume> systemVolumes() {
  const std::vector<linuxplat::MountEntry> entries = linuxplat::readMountTable();
  // Where mounts are stacked on one path, the last one is what the path shows.
  std::map<std::string, size_t> topAt;
  for (size_t i = 0; i < entries.size(); ++i) topAt[entries[i].target] = i;
  std::set<std::string> sources;
  std::map<std::string, bool> removable;  // each device looked up in sysfs once per reading
  std::vector<ScannedVolume> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const linuxplat::MountEntry& e = entries[i];
    if (topAt[e.target] != i) continue;  // covered by a later mount
    // No block device: a network, FUSE or virtual file system. Its files are
    // not looked at, since a hung server would hang whoever looks.
    if (e.deviceName.empty() || e.root != "/") continue;
    if (!underMediaFolder(e.target)) {
      auto known = removable.find(e.deviceName);
      if (known == removable.end())
        known = removable.emplace(e.deviceName, linuxplat::isRemovableBlockDevice(e.deviceName)).first;
      if (!known->second) continue;
    }
    if (!sources.insert(e.deviceName).second) continue;  // the file system's first mount stands for it
    const QByteArray bytes = QByteArray::fromStdString(e.target);
    // The mount id tells a new mount at the same path from the old one; the
    // device number guards against the kernel reusing a freed id at once.
    const QByteArray key = QByteArray::number(e.id) + ':' + QByteArray::number(e.devno) + ':' + bytes;
    out.push_back(scannedFromBytes(bytes, key));
  }
  return out;
}

// Removable or USB-attached block devices, and block devices mounted under
// /media or /run/media, which is where desktops mount what the user plugs in.
class SystemVolumeSource : public VolumeSource {
 public:
  bool changed() override { return m_monitor.changed(); }
  QStringList volumes() override {
    QStringList out;
    for (const ScannedVolume& v : systemVolumes())
      if (!v.path.isEmpty()) out.append(v.path);
    return out;
  }

 private:
  linuxplat::MountMonitor m_monitor;
};

// The installed source; the system's when none is. Never destroyed, as the
// cache below: a scanner thread still winding down at process exit asks it.
zephlin::InstallableSlot<VolumeSource>& sourceSlot() {
  static auto* slot = new zephlin::InstallableSlot<VolumeSource>;
  return *slot;
}

std::shared_ptr<VolumeSource> currentSource() {
  return sourceSlot().installedOr([] { return std::make_shared<SystemVolumeSource>(); });
}

struct VolumeCache {
  std::mutex mutex;
  std::shared_ptr<VolumeSource> source;  // the one `volumes` was read from
  std::vector<ScannedVolume> volumes;
  bool valid = false;
  std::set<VolumeChangeWait*> waits;  // every scanner's wait, woken when the source is replaced
};

// Never destroyed: a scanner thread that is still winding down when the
// process exits leaves its wait here after static destructors have run.
VolumeCache& cache() {
  static VolumeCache* c = new VolumeCache;
  return *c;
}

// The current list, read again when the source reports a change. Call with
// the cache locked.
const std::vector<ScannedVolume>& currentVolumes(VolumeCache& c) {
  std::shared_ptr<VolumeSource> source = currentSource();
  if (source != c.source) {
    c.source = std::move(source);
    c.valid = false;
  }
  // changed() is asked on every call so the source's change state stays in step.
  const bool changed = c.source->changed();
  if (changed || !c.valid) {
    c.volumes.clear();
    if (dynamic_cast<SystemVolumeSource*>(c.source.get())) {
      c.volumes = systemVolumes();
    } else {
      for (const QString& path : c.source->volumes()) {
        const QByteArray bytes = path.toUtf8();
        c.volumes.push_back(scannedFromBytes(bytes, "path:" + bytes));
      }
    }
    c.valid = true;
  }
  return c.volumes;
}

bool currentSourceIsSystem() {
  const std::shared_ptr<VolumeSource> installed = sourceSlot().installed();
  return !installed || dynamic_cast<SystemVolumeSource*>(installed.get()) != nullptr;
}

constexpr long kPauseNanos = 500 * 1000;

}  // namespace

void setVolumeSource(std::shared_ptr<VolumeSource> source) {
  sourceSlot().install(std::move(source));
  VolumeCache& c = cache();
  std::shared_ptr<VolumeSource> previous;
  std::lock_guard<std::mutex> lock(c.mutex);
  previous.swap(c.source);  // released after the lock
  c.valid = false;
  // A scanner asleep on the mount table must now look at the new source.
  for (VolumeChangeWait* w : c.waits) w->wake();
}

int get_mounted_volumes(QStringList& list) {
  VolumeCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  int count = 0;
  // A path that is not UTF-8 has no text to give; the scanner reports it.
  for (const ScannedVolume& v : currentVolumes(c)) {
    if (v.path.isEmpty()) continue;
    list.append(v.path);
    ++count;
  }
  return count;
}

std::vector<ScannedVolume> scannedVolumes() {
  VolumeCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return currentVolumes(c);
}

struct VolumeChangeWait::Impl {
  // A watch of the mount table of its own: no other reader of the table can
  // take a change away from this scanner.
  linuxplat::MountMonitor monitor;
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  void drain() {
    uint64_t count = 0;
    if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
  }
};

VolumeChangeWait::VolumeChangeWait() : m_impl(new Impl) {
  VolumeCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.waits.insert(this);
}

VolumeChangeWait::~VolumeChangeWait() {
  {
    VolumeCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.waits.erase(this);
  }
  if (m_impl->wakeFd >= 0) ::close(m_impl->wakeFd);
  delete m_impl;
}

void VolumeChangeWait::wait() {
  // Only the system's table signals its changes; where it cannot be watched
  // the scanner looks every pause instead.
  if (m_impl->wakeFd < 0 || !currentSourceIsSystem() || !m_impl->monitor.waitForChange(m_impl->wakeFd, -1)) {
    pause();
    return;
  }
  m_impl->drain();
}

void VolumeChangeWait::pause() {
  pollfd p{m_impl->wakeFd, POLLIN, 0};
  const timespec pause{0, kPauseNanos};
  if (m_impl->wakeFd >= 0)
    ::ppoll(&p, 1, &pause, nullptr);
  else
    ::nanosleep(&pause, nullptr);
  m_impl->drain();
}

void VolumeChangeWait::wake() {
  const uint64_t one = 1;
  if (m_impl->wakeFd >= 0) (void)!::write(m_impl->wakeFd, &one, sizeof one);
}
