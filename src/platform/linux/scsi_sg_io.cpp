// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scsi_sg_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zephlin {
namespace linuxplat {

// Opens a device node, runs single SCSI commands on it through SG_IO and guards it with flock. The
// descriptor from the opening is what the other functions take, and no state is kept here between
// calls. Failures come back as errno values, while the SCSI status byte travels separately.
int scsiOpenNode(const std::string& node, int& error) {
  error = 0;
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  // The type is checked on the open descriptor, so it is the opened file itself that is judged.
  if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    error = ENOTTY;
    return -1;
  }
  return fd;
}

void scsiCloseNode(int fd) {
  if (fd >= 0) ::close(fd);
}

int scsiExecute(int fd, const unsigned char* cdb, size_t cdbLength, unsigned char* data, size_t dataLength,
                unsigned int timeoutMs, unsigned char* sense, size_t senseLength, unsigned char& status) {
  status = 0;
  // The length limits keep the casts below from truncating: a sense length of 256 would become 0
  // in its one-byte field.
  if (fd < 0 || !cdb || cdbLength == 0 || cdbLength > 16 || (dataLength && !data) || dataLength > UINT_MAX ||
      senseLength > 255 || (senseLength && !sense))
    return EINVAL;
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = dataLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  io.cmd_len = static_cast<unsigned char>(cdbLength);
  io.cmdp = const_cast<unsigned char*>(cdb);
  io.dxfer_len = static_cast<unsigned int>(dataLength);
  io.dxferp = data;
  io.mx_sb_len = static_cast<unsigned char>(senseLength);
  io.sbp = sense;
  io.timeout = timeoutMs;
  if (::ioctl(fd, SG_IO, &io) != 0) return errno;
  // A successful ioctl only means the request was processed; adapter and driver faults are
  // reported in the header.
  if (io.host_status != 0) return EIO;
  // A driver status alone with sense data is the CHECK CONDITION reported
  // in `status`; anything else from the driver is a fault of the transfer.
  if ((io.driver_status & 0x0f) != 0 && (io.driver_status & 0x0f) != 0x08) return EIO;
  // Returning 0 does not mean the command succeeded: the caller must still look at `status`.
  status = io.status;
  return 0;
}

int scsiLockNode(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  return 0;
}

int scsiUnlockNode(int fd) {
  if (::flock(fd, LOCK_UN) != 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
    // An open descriptor can outlive its device, so sysfs is asked instead: block device 8:16
    // gives "/sys/dev/block/8:16". The lock is already released by then, even when ENODEV is
    // returned.
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/%s/%u:%u", S_ISBLK(st.st_mode) ? "block" : "char", major(st.st_rdev),
                  minor(st.st_rdev));
    if (::access(path, F_OK) != 0) return ENODEV;
  }
  return 0;
}

}  // namespace linuxplat
}  // namespace zephlin
