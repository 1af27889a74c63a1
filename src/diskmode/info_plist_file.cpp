// SPDX-License-Identifier: LGPL-2.1-or-later
#include "info_plist_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary-files location (TMPDIR when set), or /tmp when that is not a
// usable directory.
std::string temporaryDirectory() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  if (!location.isEmpty() && QFileInfo(location).isDir()) return QDir(location).absolutePath().toStdString();
  return "/tmp";
}

}  // namespace

InfoPlistFile::~InfoPlistFile() { close(); }

bool InfoPlistFile::create() {
  close();
  const std::string pattern = temporaryDirectory() + "/ipod-XXXXXX.plist";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemps opens with O_CREAT | O_EXCL and mode 0600; O_NOFOLLOW refuses
  // a link even as the last component.
  const int fd = ::mkostemps(name.data(), 6, O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  m_fd = fd;
  m_path = name.data();
  return true;
}

bool InfoPlistFile::write(const unsigned char* data, size_t length) {
  if (m_fd < 0) return false;
  while (length > 0) {
    const ssize_t n = ::write(m_fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool InfoPlistFile::close() {
  if (m_fd < 0) return true;
  const int rc = ::close(m_fd);
  m_fd = -1;
  return rc == 0;
}

void InfoPlistFile::remove() {
  close();
  if (!m_path.empty()) ::unlink(m_path.c_str());
  m_path.clear();
}
