// SPDX-License-Identifier: LGPL-2.1-or-later
// The list of mounted removable media, read again only when the source
// reports a change, so an idle scanner pass costs one poll(2); and the wait
// that lets an idle scanner sleep until the system's mount table changes.
#include <zephlin/annotated_mutex.h>
#include <zephlin/testing.h>

#include "diskmode/mounted_volumes.h"
#include "installable_slot.h"
#include "kernel_mounts.h"
#include "mount_monitor.h"
#include "mount_table.h"
#include "removable_block_device.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <unordered_map>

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

// What sysfs said of a mount's block device, kept with the mount where a
// reading keeps its mounts from one reading to the next (the listing by
// id): whether a device is removable or on USB does not change while it is
// mounted, and sysfs would otherwise be asked of every mounted device in
// every reading.
struct RemovableMemo {
  std::string device;  // the device it was asked for; empty: not asked yet
  bool removable = false;
};

// A mount that may be a volume: a file system of a block device mounted
// from its own root. Without a block device it is a network, FUSE or
// virtual file system, whose files are not looked at, since a hung server
// would hang whoever looks.
struct Candidate {
  std::string source, target, fsType;
  int id;  // the mount table's id
  uint64_t uniqueId;  // the kernel's 64-bit id, never reused; 0 where the reading does not have it
  unsigned long long devno;
  bool covered;  // a later mount on the same path hides it
  RemovableMemo* memo;  // null where the reading keeps nothing
};

bool isCandidate(const char* source, const char* root) {
  return std::strncmp(source, "/dev/", 5) == 0 && std::strcmp(root, "/") == 0;
}

// The volumes among `candidates` (in table order), as scannedVolumes says.
std::vector<ScannedVolume> volumesOf(const std::deque<Candidate>& candidates) {
  linuxplat::BlockDeviceNames names;
  std::unordered_map<std::string, bool> removable;  // each device looked up in sysfs once per reading
  std::set<std::string> devices;
  std::vector<ScannedVolume> out;
  for (const Candidate& c : candidates) {
    if (c.covered) continue;
    const std::string& device = names.of(c.source);
    if (device.empty()) continue;
    if (!underMediaFolder(c.target)) {
      bool removableDevice;
      if (c.memo && c.memo->device == device) {
        removableDevice = c.memo->removable;
      } else {
        auto known = removable.find(device);
        if (known == removable.end())
          known = removable.emplace(device, linuxplat::isRemovableBlockDevice(device)).first;
        removableDevice = known->second;
        if (c.memo) *c.memo = RemovableMemo{device, removableDevice};
      }
      if (!removableDevice) continue;
    }
    if (!devices.insert(device).second) continue;  // the file system's first mount stands for it
    const QByteArray bytes = QByteArray::fromStdString(c.target);
    // The mount id tells a new mount at the same path from the old one. The
    // kernel's 64-bit id is never given twice; the mount table's id is, the
    // lowest free one first, so the device number goes with it, which only
    // repeats where the same device is mounted again at once (a loop device
    // freed and taken again).
    const QByteArray key = c.uniqueId ? 'u' + QByteArray::number(static_cast<qulonglong>(c.uniqueId)) + ':' + bytes
                                      : QByteArray::number(c.id) + ':' + QByteArray::number(c.devno) + ':' + bytes;
    out.push_back(scannedFromBytes(bytes, key));
    out.back().fsType = QByteArray::fromStdString(c.fsType);
  }
  return out;
}

// The volumes of the system's mount table read as text (libmount). A table
// of thousands of mounts (bind mounts, containers) holds only a few that can
// be volumes, so the lines are looked at where the parser holds them and
// only those few are copied and looked up. Empty when the table cannot be
// read.
std::vector<ScannedVolume> tableVolumes() {
  std::deque<Candidate> candidates;  // a deque: the keys below point into its texts
  std::unordered_map<std::string_view, size_t> latestAt;  // target -> the latest candidate mounted there
  linuxplat::visitMountTable([&](const linuxplat::MountLine& line) {
    // Where mounts are stacked on one path, the last one is what the path shows.
    if (!latestAt.empty()) {
      const auto below = latestAt.find(std::string_view(line.target));
      if (below != latestAt.end()) {
        candidates[below->second].covered = true;
        latestAt.erase(below);
      }
    }
    if (!isCandidate(line.source, line.root)) return;
    candidates.push_back({line.source, line.target, line.fsType, line.id, 0, line.devno, false, nullptr});
    latestAt.emplace(candidates.back().target, candidates.size() - 1);
  });
  return volumesOf(candidates);
}

// The volumes of the system's mounts as the kernel lists them by id: each
// reading lists the ids (one listmount(2)), and only the mounts that are
// new since the last reading are described (one statmount(2) each), so a
// change costs what changed, not the size of the table. Kept: the
// candidates, and which mount covers which candidate.
class KernelMountDiff {
 public:
  // False when the kernel did not list the mounts (the caller reads the table).
  bool read(std::vector<ScannedVolume>& out) {
    std::vector<uint64_t> ids;
    if (!linuxplat::listMountIds(ids)) return false;
    std::vector<uint64_t> gone, added;
    std::set_difference(m_ids.begin(), m_ids.end(), ids.begin(), ids.end(), std::back_inserter(gone));
    std::set_difference(ids.begin(), ids.end(), m_ids.begin(), m_ids.end(), std::back_inserter(added));
    for (const uint64_t id : gone) {
      m_candidates.erase(id);
      const auto cover = m_covers.find(id);
      if (cover != m_covers.end()) {
        const auto below = m_candidates.find(cover->second);
        if (below != m_candidates.end()) --below->second.coveredBy;
        m_covers.erase(cover);
      }
    }
    for (const uint64_t id : added) learn(id);
    m_ids = std::move(ids);
    // A mount moved elsewhere (MS_MOVE) keeps its id, so the diff does not
    // see it: the candidates and the mounts covering them are looked at
    // again (one statmount(2) each), and when one has moved everything is
    // learnt afresh. A mount of another kind moved over a volume is not
    // seen to cover it.
    if (anyMoved()) {
      m_candidates.clear();
      m_covers.clear();
      for (const uint64_t id : m_ids) learn(id);
    }
    out = volumes();
    return true;
  }
  // The mounts made since the last reading alone: one listmount(2) of the
  // ids above the newest one known, whatever the size of the table. The
  // list holds every volume mounted since and every one of the last
  // reading, even one that has left meanwhile (only read() sees those go).
  // A mount made earlier and attached only now (the new mount API makes a
  // mount before it attaches it) has a lower id: read() finds it too. False
  // before the first read() and where the kernel did not list the mounts.
  bool readAdded(std::vector<ScannedVolume>& out) {
    if (m_ids.empty()) return false;
    std::vector<uint64_t> ids;
    if (!linuxplat::listMountIds(ids, m_ids.back())) return false;
    for (const uint64_t id : ids) learn(id);
    m_ids.insert(m_ids.end(), ids.begin(), ids.end());  // all above the last: still ascending
    out = volumes();
    return true;
  }
  void reset() {
    m_ids.clear();
    m_candidates.clear();
    m_covers.clear();
  }

 private:
  struct Known {
    linuxplat::KernelMount mount;
    int coveredBy;  // mounts on top of it at the same path
    RemovableMemo removable;
  };
  // Whether the mount `id` is no longer at `target` on the mount `parentId`;
  // one gone meanwhile is not moved: the next listing sees it go.
  static bool moved(uint64_t id, const std::string& target, uint64_t parentId) {
    linuxplat::KernelMount now;
    return linuxplat::statMount(id, now) && (now.target != target || now.parentId != parentId);
  }
  bool anyMoved() const {
    for (const auto& entry : m_candidates)
      if (moved(entry.first, entry.second.mount.target, entry.second.mount.parentId)) return true;
    // A cover is mounted on its candidate, at the candidate's path.
    for (const auto& cover : m_covers) {
      const auto below = m_candidates.find(cover.second);
      if (below != m_candidates.end() && moved(cover.first, below->second.mount.target, cover.second)) return true;
    }
    return false;
  }
  // Describes the new mount `id` and what it covers.
  void learn(uint64_t id) {
    linuxplat::KernelMount mount;
    if (!linuxplat::statMount(id, mount)) return;  // gone again meanwhile
    // Mounted on a candidate at the same path: it hides the candidate.
    const auto below = m_candidates.find(mount.parentId);
    if (below != m_candidates.end() && below->second.mount.target == mount.target) {
      ++below->second.coveredBy;
      m_covers.emplace(id, mount.parentId);
    }
    if (isCandidate(mount.source.c_str(), mount.root.c_str())) m_candidates.emplace(id, Known{std::move(mount), 0, {}});
  }
  std::vector<ScannedVolume> volumes() {
    std::deque<Candidate> candidates;
    for (auto& entry : m_candidates) {  // in id order: the order mounts were made
      const linuxplat::KernelMount& m = entry.second.mount;
      candidates.push_back({m.source, m.target, m.fsType, m.tableId, m.id, m.devno, entry.second.coveredBy > 0,
                            &entry.second.removable});
    }
    return volumesOf(candidates);
  }
  std::vector<uint64_t> m_ids;             // the last listing, ascending
  std::map<uint64_t, Known> m_candidates;  // by id
  std::unordered_map<uint64_t, uint64_t> m_covers;  // mount -> the candidate it covers
};

// The source a host or a test installed; empty for the system's mount
// table. Never destroyed, as the cache below: a scanner thread still winding
// down at process exit asks it.
zephlin::InstallableSlot<VolumeSource>& sourceSlot() {
  static auto* slot = new zephlin::InstallableSlot<VolumeSource>;
  return *slot;
}

struct VolumeCache {
  zephlin::Mutex mutex;
  // The installed source `volumes` was read from; null for the system's
  // mount table (removable or USB-attached block devices, and block devices
  // mounted under /media or /run/media, which is where desktops mount what
  // the user plugs in).
  std::shared_ptr<VolumeSource> source ZEPHLIN_GUARDED_BY(mutex);
  linuxplat::MountMonitor systemChanges ZEPHLIN_GUARDED_BY(mutex);  // the system's table: changed since it was read last?
  std::vector<ScannedVolume> volumes ZEPHLIN_GUARDED_BY(mutex);
  MountListing listing ZEPHLIN_GUARDED_BY(mutex) = MOUNT_LISTING_AUTOMATIC;
  KernelMountDiff kernelMounts ZEPHLIN_GUARDED_BY(mutex);  // the system's mounts by id, where the kernel lists them
  unsigned long long generation ZEPHLIN_GUARDED_BY(mutex) = 0;  // readings of `volumes` so far
  bool valid ZEPHLIN_GUARDED_BY(mutex) = false;
  // `volumes` came from a reading of the mounts added alone: the next
  // reading reads them all, changed or not.
  bool partial ZEPHLIN_GUARDED_BY(mutex) = false;
  std::set<VolumeChangeWait*> waits ZEPHLIN_GUARDED_BY(mutex);  // every scanner's wait, woken when the source is replaced
};

// Never destroyed: a scanner thread that is still winding down when the
// process exits leaves its wait here after static destructors have run.
VolumeCache& cache() {
  static VolumeCache* c = new VolumeCache;
  return *c;
}

bool listsById(const VolumeCache& c) ZEPHLIN_REQUIRES(c.mutex) {
  return c.listing == MOUNT_LISTING_BY_ID || (c.listing == MOUNT_LISTING_AUTOMATIC && linuxplat::kernelListsMounts());
}

// The volumes of the system's mounts, by id where the kernel lists them and
// the switch allows, else from the table's text. Call with the cache locked.
std::vector<ScannedVolume> systemVolumes(VolumeCache& c) ZEPHLIN_REQUIRES(c.mutex) {
  std::vector<ScannedVolume> out;
  if (listsById(c)) {
    if (c.kernelMounts.read(out)) return out;
    c.kernelMounts.reset();  // the next reading by id starts afresh
  }
  return tableVolumes();
}

enum class Reading {
  Whole,       // the whole list
  AddedFirst,  // after a change of the system's mounts, those added alone first
};

// The current list of `installed` (null: the system's table), read again
// when the source reports a change. Call with the cache locked.
const std::vector<ScannedVolume>& currentVolumes(VolumeCache& c, std::shared_ptr<VolumeSource> installed,
                                                 Reading reading = Reading::Whole) ZEPHLIN_REQUIRES(c.mutex) {
  if (installed != c.source) {
    c.source = std::move(installed);
    c.valid = false;
  }
  // changed() is asked on every call so the source's change state stays in step.
  const bool changed = c.source ? c.source->changed() : c.systemChanges.changed();
  if (changed || !c.valid || c.partial) {
    c.volumes.clear();
    if (!c.source) {
      const bool addedFirst = reading == Reading::AddedFirst && changed && c.valid && !c.partial && listsById(c);
      c.partial = addedFirst && c.kernelMounts.readAdded(c.volumes);
      if (!c.partial) c.volumes = systemVolumes(c);
    } else {
      c.partial = false;  // an installed source's list is always whole
      for (const QString& path : c.source->volumes()) {
        const QByteArray bytes = path.toUtf8();
        c.volumes.push_back(scannedFromBytes(bytes, "path:" + bytes));
      }
    }
    c.valid = true;
    ++c.generation;
  }
  return c.volumes;
}

bool currentSourceIsSystem() { return !sourceSlot().installed(); }

constexpr long kPauseNanos = 500 * 1000;

}  // namespace

void setVolumeSource(std::shared_ptr<VolumeSource> source) {
  sourceSlot().install(std::move(source));
  VolumeCache& c = cache();
  std::shared_ptr<VolumeSource> previous;
  zephlin::MutexLock lock(c.mutex);
  previous.swap(c.source);  // released after the lock
  c.valid = false;
  // A scanner asleep on the mount table must now look at the new source.
  for (VolumeChangeWait* w : c.waits) w->wake();
}

void setMountListing(MountListing listing) {
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  // The listing by id keeps what it knew: its next reading follows every
  // change since its last one, however long ago.
  c.listing = listing;
  c.valid = false;
}

int get_mounted_volumes(QStringList& list) {
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  int count = 0;
  // A path that is not UTF-8 has no text to give; the scanner reports it.
  for (const ScannedVolume& v : currentVolumes(c, sourceSlot().installed())) {
    if (v.path.isEmpty()) continue;
    list.append(v.path);
    ++count;
  }
  return count;
}

std::vector<ScannedVolume> scannedVolumes(unsigned long long* generation) {
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  std::vector<ScannedVolume> out = currentVolumes(c, sourceSlot().installed());
  if (generation) *generation = c.generation;
  return out;
}

std::vector<ScannedVolume> scannedVolumesAddedFirst(unsigned long long& generation, bool& whole) {
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  std::vector<ScannedVolume> out = currentVolumes(c, sourceSlot().installed(), Reading::AddedFirst);
  generation = c.generation;
  whole = !c.partial;
  return out;
}

bool systemVolumeType(const QByteArray& path, QByteArray& fsType) {
  const std::shared_ptr<VolumeSource> installed = sourceSlot().installed();
  if (installed) return false;
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  for (const ScannedVolume& v : currentVolumes(c, nullptr))
    if (v.bytes == path) {
      fsType = v.fsType;
      return true;
    }
  return false;
}

namespace {

// The eventfd that ends a scanner's sleep, shared with whoever may still
// want to wake it after the scanner is gone.
struct WakeFd {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~WakeFd() {
    if (fd >= 0) ::close(fd);
  }
  void wake() const {
    const uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
};

// The time left until `until` as ppoll takes it; null for no bound.
const timespec* timeLeft(std::chrono::steady_clock::time_point until, timespec& left) {
  if (until == std::chrono::steady_clock::time_point::max()) return nullptr;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
  const long long count = nanos.count() > 0 ? nanos.count() : 0;
  left.tv_sec = static_cast<time_t>(count / 1000000000);
  left.tv_nsec = static_cast<long>(count % 1000000000);
  return &left;
}

}  // namespace

struct VolumeChangeWait::Impl {
  // A watch of the mount table of its own: no other reader of the table can
  // take a change away from this scanner.
  linuxplat::MountMonitor monitor;
  const std::shared_ptr<WakeFd> wake = std::make_shared<WakeFd>();

  void drain() {
    uint64_t count = 0;
    if (wake->fd >= 0) (void)!::read(wake->fd, &count, sizeof count);
  }
};

VolumeChangeWait::VolumeChangeWait() : m_impl(new Impl) {
  VolumeCache& c = cache();
  zephlin::MutexLock lock(c.mutex);
  c.waits.insert(this);
}

VolumeChangeWait::~VolumeChangeWait() {
  {
    VolumeCache& c = cache();
    zephlin::MutexLock lock(c.mutex);
    c.waits.erase(this);
  }
  delete m_impl;
}

void VolumeChangeWait::wait(std::chrono::steady_clock::time_point until) {
  // Only the system's table signals its changes; where it cannot be watched
  // the scanner looks every pause instead.
  const int fd = m_impl->wake->fd;
  timespec left{};
  if (fd < 0 || !currentSourceIsSystem() || !m_impl->monitor.waitForChange(fd, timeLeft(until, left))) {
    pause();
    return;
  }
  m_impl->drain();
}

void VolumeChangeWait::pause() {
  const int fd = m_impl->wake->fd;
  const timespec pause{0, kPauseNanos};
  // A change of the table ends the pause: a volume mounted right after
  // another left is seen at once, not a pause later.
  if (fd >= 0 && currentSourceIsSystem() && m_impl->monitor.waitForChange(fd, &pause)) {
    m_impl->drain();
    return;
  }
  pollfd p{fd, POLLIN, 0};
  if (fd >= 0)
    ::ppoll(&p, 1, &pause, nullptr);
  else
    ::nanosleep(&pause, nullptr);
  m_impl->drain();
}

void VolumeChangeWait::wake() { m_impl->wake->wake(); }

std::function<void()> VolumeChangeWait::waker() const {
  std::shared_ptr<WakeFd> wake = m_impl->wake;
  return [wake] { wake->wake(); };
}
