// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Reads a small file that lies on a mounted volume, as hostile as the volume
// may be: the path is resolved beneath the volume's root and never follows a
// link out of it (or a "magic" link such as /proc/self/fd/0); anything but a
// regular file (a FIFO, socket or device) is refused before it is opened for
// reading, so the read never blocks; and a file larger than the caller's
// bound is refused without being read. Stateless and thread-safe.

#include <cstddef>
#include <string>

namespace zephlin {
namespace linuxplat {

enum class VolumeFileStatus {
  Read,           // the whole file is in `bytes`
  Missing,        // no such file (or a folder on the way is missing)
  NotRegular,     // a folder, FIFO, socket or device
  TooLarge,       // larger than the caller's bound
  Unreadable,     // no permission, or a read error
  OutsideVolume,  // the path leads out of the volume (a link, or "..")
};

struct VolumeFile {
  VolumeFileStatus status = VolumeFileStatus::Missing;
  std::string bytes;  // the contents when status is Read
  int error = 0;      // the errno behind Missing, Unreadable or OutsideVolume
  bool folder = false;  // NotRegular: what the path names is a folder
};

// Reads `relativePath` (components separated by '/', no leading '/') under
// the folder `volumeRoot`, at most `maxBytes` bytes. The root itself may be
// reached through links; nothing beneath it is followed out of it.
VolumeFile readVolumeFile(const std::string& volumeRoot, const std::string& relativePath, size_t maxBytes);

// The folder of a volume, opened once (it only names it) for reading several
// of its files under the same rules as readVolumeFile: every path is
// resolved beneath the folder as it was when this was made.
class VolumeRoot {
 public:
  explicit VolumeRoot(const std::string& volumeRoot);
  ~VolumeRoot();
  VolumeRoot(const VolumeRoot&) = delete;
  VolumeRoot& operator=(const VolumeRoot&) = delete;
  // As readVolumeFile(volumeRoot, relativePath, maxBytes); a root that
  // could not be opened gives Missing with the open's errno. `buffer` is
  // storage the caller lends for the bytes (its contents are dropped): the
  // result's bytes are read into it, so a caller that reads many files can
  // hand the same storage back each time.
  VolumeFile read(const std::string& relativePath, size_t maxBytes, std::string&& buffer = std::string()) const;

 private:
  int m_fd;
  int m_error;
};

// A short text for messages: "does not exist", "is not a regular file",
// "is too large", "cannot be read", "leads out of the volume"; empty for Read.
const char* volumeFileStatusText(VolumeFileStatus status);

// For tests: makes readVolumeFile walk the path one component at a time, as
// it does where the kernel has no openat2, instead of asking the kernel to
// resolve it beneath the root.
void forceComponentWalkForTesting(bool force);

}  // namespace linuxplat
}  // namespace zephlin
