// SPDX-License-Identifier: LGPL-2.1-or-later
// The system SCSI transport: volumes from the mount table, sysfs as the
// device registry, SG_IO and flock on the disk's node for the commands and
// for exclusive access.
#include "scsi_transport_current.h"

#include "installable_slot.h"
#include "mount_table.h"
#include "scsi_sg_io.h"
#include "scsi_task_node.h"
#include "sysfs_registry.h"

#include <zephlin/testing.h>

namespace linuxplat = zephlin::linuxplat;

ScsiChannel::~ScsiChannel() = default;
ScsiTransport::~ScsiTransport() = default;

std::vector<ScsiVolume> ScsiTransport::mountedVolumes() {
  std::vector<ScsiVolume> volumes;
  for (auto& e : linuxplat::readMountTable()) volumes.push_back({std::move(e.target), std::move(e.deviceName)});
  return volumes;
}

int ScsiTransport::findEntries(const std::string& deviceName, std::vector<unsigned int>& entries) {
  return linuxplat::sysfsEntriesForBlockName(deviceName, entries);
}

int ScsiTransport::parents(unsigned int entry, std::vector<unsigned int>& parents) {
  return linuxplat::sysfsParents(entry, parents);
}

std::string ScsiTransport::taskNode(unsigned int entry) { return linuxplat::sysfsScsiDiskNode(entry); }

namespace {

class SgIoChannel : public ScsiChannel {
 public:
  explicit SgIoChannel(int fd) : m_fd(fd) {}
  ~SgIoChannel() override { linuxplat::scsiCloseNode(m_fd); }
  int lock() override { return linuxplat::scsiLockNode(m_fd); }
  int unlock() override { return linuxplat::scsiUnlockNode(m_fd); }
  int execute(const ScsiCommand& c, unsigned char& status) override {
    return linuxplat::scsiExecute(m_fd, c.cdb, c.cdbLength, c.data, c.dataLength, c.timeoutMs, c.sense,
                                  c.senseLength, status);
  }

 private:
  int m_fd;
};

class SgIoTransport : public ScsiTransport {
 public:
  std::unique_ptr<ScsiChannel> open(const std::string& node, int& error) override {
    const int fd = linuxplat::scsiOpenTaskNode(node, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ScsiChannel>(new SgIoChannel(fd));
  }
};

// Never destroyed, for the same reason as the sysfs registry: a probe left
// running may still open a channel while the process exits.
zephlin::InstallableSlot<ScsiTransport>& slot() {
  static auto* s = new zephlin::InstallableSlot<ScsiTransport>;
  return *s;
}

}  // namespace

void setScsiTransport(std::shared_ptr<ScsiTransport> transport) { slot().install(std::move(transport)); }

std::shared_ptr<ScsiTransport> currentScsiTransport() {
  return slot().installedOr([] { return std::make_shared<SgIoTransport>(); });
}
