// SPDX-License-Identifier: LGPL-2.1-or-later
// Files on volumes, read without following links out of the volume, without
// opening special files for reading and within a size bound.
#include "volume_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zephlin {
namespace linuxplat {

namespace {

std::atomic<bool> g_forceWalk{false};
// Set once openat2 turned out to be missing (an older kernel, or a sandbox
// that filters the call).
std::atomic<bool> g_noOpenat2{false};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int value) {
    if (fd >= 0) ::close(fd);
    fd = value;
  }
};

VolumeFileStatus statusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return VolumeFileStatus::Missing;
    case EXDEV:  // the resolution would leave the root
    case ELOOP:  // a magic link, or a link where none may be followed
      return VolumeFileStatus::OutsideVolume;
    case ENXIO:  // a socket, or a device without a driver
    case EOPNOTSUPP:
    case EISDIR:
      return VolumeFileStatus::NotRegular;
    default:
      return VolumeFileStatus::Unreadable;
  }
}

// The flags of the descriptor that only names the file (O_PATH: opening it
// has no side effect on a FIFO or device) and of the one that reads it.
constexpr int kNameFlags = O_PATH | O_CLOEXEC;
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// openat2 beneath the root; -1 with errno set. ENOSYS when the kernel lacks it.
int openat2Beneath(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// One component at a time, following no link at all: a component that is a
// link is refused as leading out of the volume, since without openat2 there
// is no safe way to tell where it leads. -1 with errno set.
int openByWalk(int root, const std::string& path, int flags) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) {
    errno = EISDIR;  // the root itself
    return -1;
  }
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (dir.fd < 0) return -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    struct stat st {};
    if (::fstatat(dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    const int next = last ? ::openat(dir.fd, parts[i].c_str(), flags | O_NOFOLLOW)
                          : ::openat(dir.fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    if (last) return next;
    dir.reset(next);
  }
  return -1;
}

int openBeneath(int root, const std::string& path, int flags) {
  if (path.empty() || path[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  if (!g_forceWalk.load() && !g_noOpenat2.load()) {
    const int fd = openat2Beneath(root, path, flags);
    if (fd >= 0 || errno != ENOSYS) return fd;
    g_noOpenat2.store(true);
  }
  return openByWalk(root, path, flags);
}

VolumeFile failed(VolumeFileStatus status, int error = 0) {
  VolumeFile file;
  file.status = status;
  file.error = error;
  file.folder = error == EISDIR;
  return file;
}

// What is not a regular file, with whether it is a folder.
VolumeFile notRegular(const struct stat& st) {
  VolumeFile file = failed(VolumeFileStatus::NotRegular);
  file.folder = S_ISDIR(st.st_mode);
  return file;
}

// Opens `path` beneath `root` and reads its status; false with `failure`
// saying why.
bool openAndStat(int root, const std::string& path, int flags, Fd& fd, struct stat& st, VolumeFile& failure) {
  fd.reset(openBeneath(root, path, flags));
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    const int error = errno;
    failure = failed(fd.fd < 0 ? statusOfErrno(error) : VolumeFileStatus::Unreadable, error);
    return false;
  }
  return true;
}

}  // namespace

VolumeRoot::VolumeRoot(const std::string& volumeRoot)
    : m_fd(::open(volumeRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), m_error(m_fd < 0 ? errno : 0) {}

VolumeRoot::~VolumeRoot() {
  if (m_fd >= 0) ::close(m_fd);
}

VolumeFile VolumeRoot::read(const std::string& relativePath, size_t maxBytes, std::string&& lent) const {
  if (m_fd < 0) return failed(VolumeFileStatus::Missing, m_error);

  // First only name the file and look at what it is.
  Fd named;
  struct stat st {};
  VolumeFile failure;
  if (!openAndStat(m_fd, relativePath, kNameFlags, named, st, failure)) return failure;
  if (!S_ISREG(st.st_mode)) return notRegular(st);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return failed(VolumeFileStatus::TooLarge);

  // Then open it for reading, and make sure it is still that regular file.
  Fd reading;
  struct stat again {};
  if (!openAndStat(m_fd, relativePath, kReadFlags, reading, again, failure)) return failure;
  if (!S_ISREG(again.st_mode) || again.st_dev != st.st_dev || again.st_ino != st.st_ino) return notRegular(again);

  VolumeFile file;
  file.status = VolumeFileStatus::Read;
  // Straight into the result, in a buffer of the file's size and one byte
  // beyond the bound: a file that grew is still refused. A file that keeps
  // its size takes one read and the one that finds its end.
  std::string& buffer = file.bytes;
  buffer.swap(lent);
  buffer.resize(std::min<uint64_t>(static_cast<uint64_t>(again.st_size), maxBytes) + 1);
  size_t used = 0;
  for (;;) {
    if (used == buffer.size()) {
      if (used > maxBytes) return failed(VolumeFileStatus::TooLarge);
      buffer.resize(std::min(buffer.size() * 2, maxBytes + 1));
    }
    const ssize_t n = ::read(reading.fd, &buffer[used], buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(VolumeFileStatus::Unreadable, errno);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > maxBytes) return failed(VolumeFileStatus::TooLarge);
  buffer.resize(used);
  return file;
}

VolumeFile readVolumeFile(const std::string& volumeRoot, const std::string& relativePath, size_t maxBytes) {
  return VolumeRoot(volumeRoot).read(relativePath, maxBytes);
}

const char* volumeFileStatusText(VolumeFileStatus status) {
  switch (status) {
    case VolumeFileStatus::Read: return "";
    case VolumeFileStatus::Missing: return "does not exist";
    case VolumeFileStatus::NotRegular: return "is not a regular file";
    case VolumeFileStatus::TooLarge: return "is too large";
    case VolumeFileStatus::Unreadable: return "cannot be read";
    case VolumeFileStatus::OutsideVolume: return "leads out of the volume";
  }
  return "cannot be read";
}

void forceComponentWalkForTesting(bool force) { g_forceWalk.store(force); }

}  // namespace linuxplat
}  // namespace zephlin
