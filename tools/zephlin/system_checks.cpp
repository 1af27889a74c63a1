// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system_checks.h"

#include "mount_table.h"

#include <mobilebridge/usbmuxd_address.h>

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

namespace ztool {

namespace {

// Connects to a UNIX socket and closes it again; errno tells why not.
bool unixSocketAnswers(const QByteArray& path) {
  sockaddr_un address{};
  if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool tcpAnswers(const QByteArray& host, const QByteArray& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0 || !found) {
    errno = EHOSTUNREACH;
    return false;
  }
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (!ok && errno == 0) errno = ECONNREFUSED;
  return ok;
}

}  // namespace

bool usbmuxdReachable(QString& where, QString& problem) {
  const mobilebridge::UsbmuxdAddress address = mobilebridge::usbmuxdAddress();
  where = QString::fromStdString(address.text());
  errno = 0;
  const bool ok = address.tcp ? tcpAnswers(QByteArray::fromStdString(address.host),
                                           QByteArray::number(address.port))
                              : unixSocketAnswers(QByteArray::fromStdString(address.path));
  if (ok) return true;
  const QString reason = QString::fromLocal8Bit(std::strerror(errno ? errno : ECONNREFUSED));
  problem = QString("usbmuxd is not running (nothing answers at %1: %2), so iPhones, iPads and iPod touches "
                    "cannot be seen. Start it with 'sudo systemctl start usbmuxd' (package usbmuxd), or point "
                    "USBMUXD_SOCKET_ADDRESS at a running one.")
                .arg(where, reason);
  return false;
}

VolumeMount mountOf(const QString& path) {
  VolumeMount best;
  const std::string wanted = path.toStdString();
  for (const auto& entry : zephlin::linuxplat::readMountTable()) {
    const std::string& target = entry.target;
    const bool exact = target == wanted;
    const bool contains = exact || target == "/" ||
                          (wanted.size() > target.size() && wanted.compare(0, target.size(), target) == 0 &&
                           wanted[target.size()] == '/');
    if (!contains) continue;
    // The longest match is the mount the path lies on; a later entry for the
    // same target is mounted over the earlier one.
    if (best.found && static_cast<size_t>(best.target.toUtf8().size()) > target.size()) continue;
    best.found = true;
    best.exact = exact;
    best.target = QString::fromStdString(target);
    best.fsType = QString::fromStdString(entry.fsType);
    best.deviceName = QString::fromStdString(entry.deviceName);
  }
  return best;
}

VolumeSpace volumeSpace(const QString& path) {
  VolumeSpace space;
  struct statvfs st;
  if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return space;
  space.known = true;
  space.readOnly = (st.f_flag & ST_RDONLY) != 0;
  space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  space.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return space;
}

QString readOnlyProblem(const QString& mountPoint) {
  if (!volumeSpace(mountPoint).readOnly) return QString();
  return QString("the volume %1 is mounted read-only, so nothing can be written to the iPod. Remount it "
                 "read-write: sudo mount -o remount,rw '%1' (a volume that was not ejected cleanly may need "
                 "a file-system check first).")
      .arg(mountPoint);
}

QString unreadableNodeProblem(const QString& deviceName) {
  if (deviceName.isEmpty()) return QString();
  const QByteArray node = "/dev/" + deviceName.toLocal8Bit();
  if (::access(node.constData(), F_OK) != 0 || ::access(node.constData(), R_OK) == 0) return QString();
  return QString("cannot read the device node %1 (%2), so the iPod's own description cannot be asked for "
                 "over SCSI and its files are read instead. Add your user to the group that owns the node "
                 "(usually: sudo usermod -aG disk $USER, then log in again) or run zephlin with sudo.")
      .arg(QString::fromLocal8Bit(node), QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace ztool
