// The list of mounted removable media, read again only when the source
// reports a change, so an idle scanner pass costs one poll(2).
#include <zephlin/volume_source.h>

#include "mount_monitor.h"
#include "mount_table.h"

#include <mutex>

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
  std::mutex mutex;
  std::shared_ptr<VolumeSource> source;
  QStringList volumes;
  bool valid = false;
};

VolumeCache& cache() {
  static VolumeCache c;
  return c;
}

}  // namespace

void setVolumeSource(std::shared_ptr<VolumeSource> source) {
  VolumeCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.source = std::move(source);
  c.valid = false;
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
  }
  list.append(c.volumes);
  return c.volumes.size();
}
