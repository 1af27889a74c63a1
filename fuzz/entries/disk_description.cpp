// SPDX-License-Identifier: LGPL-2.1-or-later
// The entry for the disk-mode description reader: a volume whose
// SysInfoExtended and SysInfo files the bytes give, read by the library and
// handed to a device object.
#include "fuzz_entries.h"
#include "fuzz_input.h"

#include <zephlin/disk_description.h>
#include <zephlin/ipod.h>

#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzentry {

namespace {

// Lays out a small volume folder from the fuzz bytes, reads it back with readDiskDescription, and
// checks that the description, the IPod it is applied to and the codecs agree with each other. The
// folder is made once and shared by all runs of the process, so each run clears both files before
// writing its own, and runs must not overlap. An exit handler removes the files and folders.
// Unlike the artwork entry, this one stops at the first failed check.
void clear(const std::string& path);

// A volume folder of this process, reused by every run and removed at exit.
const std::string& volumeRoot() {
  // Never destroyed: the clean-up at exit still reads it.
  static const std::string& root = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zephlin-fuzz-volume-XXXXXX";
    // mkdtemp rewrites the trailing X characters in place, so it needs a writable buffer with a
    // terminating NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = ::mkdtemp(name.data());
    // An empty path stands for failure. It is kept like any other result, so mkdtemp is not tried
    // again and every run reports the missing folder.
    const std::string path = made ? made : std::string();
    if (!path.empty()) {
      ::mkdir((path + "/iPod_Control").c_str(), 0700);
      ::mkdir((path + "/iPod_Control/Device").c_str(), 0700);
      // atexit takes a plain function, so the lambda captures nothing and asks volumeRoot again.
      // Files go first and then folders from the innermost out, because rmdir removes only empty
      // ones.
      std::atexit([] {
        const std::string& root = volumeRoot();
        clear(root + "/iPod_Control/Device/SysInfoExtended");
        clear(root + "/iPod_Control/Device/SysInfo");
        ::rmdir((root + "/iPod_Control/Device").c_str());
        ::rmdir((root + "/iPod_Control").c_str());
        ::rmdir(root.c_str());
      });
    }
    return path;
  }());
  return root;
}

// Removes whatever the last run left at `path` (a file or an empty folder).
void clear(const std::string& path) {
  // unlink fails on a folder, which is when rmdir takes over. If nothing is there both calls fail,
  // and that is ignored.
  if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
}

bool writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A partial write counts as failure, and so does the -1 of an error. Empty content writes 0
  // bytes and succeeds, leaving an empty file.
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return whole;
}

}  // namespace

bool diskDescription(const uint8_t* data, size_t size) {
  const std::string& root = volumeRoot();
  if (root.empty()) return expect(false, "no volume folder");
  FuzzInput in(data, size);
  // Shape bits: 1 no SysInfoExtended, 2 no SysInfo, 4 SysInfoExtended is a folder.
  const uint8_t shape = in.u8();
  const std::string extended = in.longBytes();
  const std::string sysInfo = in.rest();
  const std::string folder = root + "/iPod_Control/Device/";
  clear(folder + "SysInfoExtended");
  clear(folder + "SysInfo");
  if (shape & 4)
    ::mkdir((folder + "SysInfoExtended").c_str(), 0700);
  else if (!(shape & 1) && !writeFile(folder + "SysInfoExtended", extended))
    return expect(false, "cannot write SysInfoExtended");
  if (!(shape & 2) && !writeFile(folder + "SysInfo", sysInfo)) return expect(false, "cannot write SysInfo");

  const QString mountPoint = QString::fromStdString(root);
  const DiskDescription d = readDiskDescription(mountPoint, DISK_DESCRIPTION_NO_SCSI);
  if (d.attempts.size() != 3) return expect(false, "three attempts");
  if (d.attempts[2].status != DISK_DESCRIPTION_NOT_ASKED) return expect(false, "SCSI not asked");
  if ((shape & 4) && !(d.attempts[0].status == DISK_DESCRIPTION_FOLDER))
    return expect(false, "a folder is reported as one");
  bool anyRead = false;
  for (const DiskDescriptionAttempt& a : d.attempts) anyRead = anyRead || a.status == DISK_DESCRIPTION_READ;
  if (d.found() != anyRead) return expect(false, "found() follows the attempts");
  if ((d.attempts[0].status == DISK_DESCRIPTION_READ) == d.xml.isEmpty())
    return expect(false, "a property list was kept exactly when SysInfoExtended was read");

  IPod device(mountPoint, IIPod::DEVICE_TYPE_DISK);
  if (!applyDiskDescription(&device, d)) return expect(false, "the description applies");
  const struct {
    const char* key;
    QString got;
  } getters[] = {{"SerialNumber", device.getSerialNum()},
                 {"ModelNumber", device.getModelNum()},
                 {"ProductVersion", device.getSoftwareVersion()},
                 {"FamilyID", device.getFamilyID()},
                 {"VolumeFormat", device.getFileSystem()}};
  // The getters read a leaf's text; a container, or a text that is only its
  // key's name (how the converters store an empty container), reads as absent.
  for (const auto& g : getters) {
    const auto it = d.infos.constFind(QString::fromLatin1(g.key));
    const bool leaf = it != d.infos.constEnd() && it->children.isEmpty() && it->value != QLatin1String(g.key);
    if (g.got != (leaf ? it->value : QString())) return expect(false, "a getter reads what the reader stored");
  }
  if (device.getFileSystem().isEmpty()) return expect(false, "the file system is known");
  device.getSupportCovrArtworkFmts();
  device.getSupportPhotoArtworkFmts();

  sysinfo_extended_t* codecs = diskDeviceCodecs(&device);
  if ((codecs != nullptr) == d.xml.isEmpty()) return expect(false, "codecs exactly for a property list");
  if (codecs) {
    if (codecs->audioCodecs) plist_free(codecs->audioCodecs);
    if (codecs->videoCodecs) plist_free(codecs->videoCodecs);
    std::free(codecs);
  }
  return true;
}

}  // namespace fuzzentry
