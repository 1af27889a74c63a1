// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

// A small disk image with a file system (FAT where the kernel has it, else
// ext2), on a loop device, mounted at a directory the test chooses. The
// folders and files given (paths relative to the volume's top, a file's
// folders made as needed) are created inside the image before it is mounted
// there, so a watcher sees the volume complete from its first look.
// Unmounted and removed on destruction, also when the test fails.
// `fsType` asks for one file system ("vfat" or "ext2"; the test is skipped
// where the kernel lacks it); `label` replaces the volume's label "IPOD"
// (written by e2label on ext2).
class LoopMount {
 public:
  LoopMount(const QString& mountPoint, const QStringList& folders = QStringList(), int sizeMiB = 8,
            const QMap<QString, QByteArray>& files = QMap<QString, QByteArray>(), const QString& fsType = QString(),
            const QString& label = QString());
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return m_mounted; }
  // Why mounting was impossible, for GTEST_SKIP; empty when mounted.
  const QString& skipReason() const { return m_skipReason; }
  const QString& path() const { return m_mountPoint; }
  const QString& fsType() const { return m_fsType; }
  // Unmounts now; true when the volume is gone from the mount table.
  bool unmount();

 private:
  bool run(const QString& program, const QStringList& args, QString* output = nullptr);
  void fail(const QString& reason);

  QString m_mountPoint;
  QString m_image;
  QString m_staging;
  QString m_fsType;
  QString m_skipReason;
  bool m_mounted = false;
};

}  // namespace testsupport
