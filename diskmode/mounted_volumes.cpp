// SPDX-License-Identifier: LGPL-2.1-or-later
// The list of mounted removable media, read again only when the source
// reports a change, so an idle scanner pass costs one poll(2); and the wait
// that lets an idle scanner sleep until the system's mount table changes.
#include <zephlin/volume_source.h>

#include "diskmode/mounted_volumes.h"
#include "mount_monitor.h"
#include "mount_table.h"
#include "removable_block_device.h"

#include <cstdint>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

VolumeSource::~VolumeSource() = default;

namespace {

bool underMediaFolder(const std::string& target) {
  return target.compare(0, 7, "/media/") == 0 || target.compare(0, 11, "/run/media/") == 0;
}

// Removable or USB-attached block devices, and anything mounted under /media
// or /run/media, which is where desktops mount what the user plugs in.
class SystemVolumeSource : public VolumeSource {
 public:
  bool changed() override { return m_monitor.changed(); }
  bool waitForChange(int wakeFd, int timeoutMs) { return m_monitor.waitForChange(wakeFd, timeoutMs); }
  QStringList volumes() override {
    QStringList out;
    for (const auto& e : zephlin::linuxplat::readMountTable()) {
      if (underMediaFolder(e.target) || zephlin::linuxplat::isRemovableBlockDevice(e.deviceName))
        out.append(QString::fromStdString(e.target));
    }
    return out;
  }

 private:
  zephlin::linuxplat::MountMonitor m_monitor;
};

struct VolumeCache {
  VolumeCache() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~VolumeCache() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
  std::mutex mutex;
  std::shared_ptr<VolumeSource> source;
  QStringList volumes;
  bool valid = false;
  const int wakeFd;  // readable while waiters are to wake; -1 if none could be made
};

VolumeCache& cache() {
  static VolumeCache c;
  return c;
}

}  // namespace

void setVolumeSource(std::shared_ptr<VolumeSource> source) {
  VolumeCache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.source = std::move(source);
    c.valid = false;
  }
  wakeVolumeWaiters();  // a waiter may be watching the previous source
}

int get_mounted_volumes(QStringList& list) {
  VolumeCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.source) {
    c.source = std::make_shared<SystemVolumeSource>();
    c.valid = false;
  }
  // changed() is asked on every call so the source's change state stays in step.
  const bool changed = c.source->changed();
  if (changed || !c.valid) {
    c.volumes = c.source->volumes();
    c.valid = true;
    // Whoever looked first consumed the change; a scanner waiting for it
    // must still take its pass.
    wakeVolumeWaiters();
  }
  list.append(c.volumes);
  return c.volumes.size();
}

void wakeVolumeWaiters() {
  const int fd = cache().wakeFd;
  const uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

bool waitForVolumeChange(std::chrono::milliseconds cap) {
  VolumeCache& c = cache();
  std::shared_ptr<VolumeSource> source;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    source = c.source;  // kept alive through the wait, even if replaced
  }
  auto* system = dynamic_cast<SystemVolumeSource*>(source.get());
  if (!system || c.wakeFd < 0) return false;
  const bool waited = system->waitForChange(c.wakeFd, static_cast<int>(cap.count()));
  uint64_t count = 0;
  (void)!::read(c.wakeFd, &count, sizeof count);  // the wake-ups are taken
  return waited;
}
