// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The scanner's side of mounted_volumes.cpp (which also holds the exported
// get_mounted_volumes and setVolumeSource): the volumes with what is mounted
// at each, and the wait that lets the scanner sleep until they may have
// changed.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// One mounted volume as the scanner tracks it.
struct ScannedVolume {
  QByteArray bytes;  // the mount path, byte for byte as mounted
  QString path;      // the same as text; empty when the bytes are not UTF-8
  // Names what is mounted at the path: another file system mounted there, or
  // the same one mounted anew, has another key. Two different paths never
  // share a key.
  QByteArray key;
  QByteArray fsType;  // "vfat", "hfsplus", ...; empty where the source does not say
};

// The volumes of the current source, in its order. For the system's mount
// table: one per mounted file system on a block device (its first mount, so
// a bind mount adds nothing), the mount on top where several are stacked on
// one path, and never a mount without a block device behind it (network and
// FUSE file systems), so nothing here or in the scanner's test of a volume
// waits on a server. `generation`, when given, receives the number of the
// reading the list comes from: it grows by one each time the source's list
// is read again after a change. Thread-safe.
std::vector<ScannedVolume> scannedVolumes(unsigned long long* generation = nullptr);

// As scannedVolumes, except that where the kernel lists the system's mounts
// by id, a change is read first as the mounts made since the last reading
// alone (at constant cost, however many mounts the table holds). Such a
// list holds every volume mounted now, but may still hold some that have
// left: `whole` is false then, and the next reading of either kind reads
// the whole list. Thread-safe.
std::vector<ScannedVolume> scannedVolumesAddedFirst(unsigned long long& generation, bool& whole);

// The file-system type of the volume of the system's mount table mounted at
// exactly `path`, as the table is now (read again only if it changed since
// the last reading): false when the system's table is not the installed
// source or it lists no volume at `path`. Thread-safe.
bool systemVolumeType(const QByteArray& path, QByteArray& fsType);

// Where a scanner sleeps between passes: until the system's mount table
// changes (no timer: an idle scanner does not wake at all) or, for a source
// that cannot signal its changes, for one pause of 500 microseconds; wake()
// ends either at once. One object per scanner; wait() and pause() run on the
// scanner's thread, wake() on any thread.
class VolumeChangeWait {
 public:
  VolumeChangeWait();
  ~VolumeChangeWait();
  VolumeChangeWait(const VolumeChangeWait&) = delete;
  VolumeChangeWait& operator=(const VolumeChangeWait&) = delete;

  // Sleeps until the list may have changed, wake(), or `until`.
  void wait(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());
  // Sleeps one pause, or until wake() or a change of the system's mount
  // table (when that is the source).
  void pause();
  // Ends the current or the next sleep. Thread-safe.
  void wake();
  // wake() as a function that stays safe to call after this object is gone
  // (it then does nothing that anyone sees): for threads the scanner does
  // not wait for.
  std::function<void()> waker() const;

 private:
  struct Impl;
  Impl* m_impl;
};
