// SPDX-License-Identifier: LGPL-2.1-or-later
#include "loop_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace testsupport {

namespace {

// Builds a disk image, fills it through a temporary staging mount and then mounts it at the test's
// folder, with the system's mkfs and mount programs run as child processes. The constructor does
// all of this in order and returns at the first step that fails, leaving the reason through fail()
// and m_mounted false. The destructor works from whatever members were set by then, so it also
// cleans up after a half-finished constructor.
bool kernelHas(const char* fs) {
  QFile f("/proc/filesystems");
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The name is the last word of a line, after an optional "nodev", so "nodev\ttmpfs" and "\tvfat"
  // are both matched by their end.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.trimmed().endsWith(fs)) return true;
  return false;
}

}  // namespace

// True only for a normal exit with status 0. A program that cannot be started also fails
// waitForFinished, so it is reported as one that did not finish.
bool LoopMount::run(const QString& program, const QStringList& args, QString* output) {
  QProcess p;
  // Error text of mkfs and mount comes with the output, and so reaches the skip reason.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(1000);
    if (output) *output = program + " did not finish";
    return false;
  }
  if (output) *output = QString::fromLocal8Bit(p.readAll()).trimmed();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void LoopMount::fail(const QString& reason) {
  m_skipReason = reason;
  m_mounted = false;
}

LoopMount::LoopMount(const QString& mountPoint, const QStringList& folders, int sizeMiB,
                     const QMap<QString, QByteArray>& files, const QString& fsType, const QString& label)
    : m_mountPoint(mountPoint) {
  if (::geteuid() != 0) { fail("mounting a loop device needs root"); return; }
  if (!fsType.isEmpty()) {
    if (!kernelHas(fsType.toLatin1().constData())) { fail("the kernel has no " + fsType); return; }
    m_fsType = fsType;
  } else {
    m_fsType = kernelHas("vfat") ? "vfat" : kernelHas("ext2") ? "ext2" : QString();
  }
  if (m_fsType.isEmpty()) { fail("the kernel has neither FAT nor ext2"); return; }

  // The process id and the object's address keep apart the images of parallel test programs and of
  // several mounts in one program.
  m_image = QDir::tempPath() + QString("/zephlin-loop-%1-%2.img").arg(::getpid()).arg(reinterpret_cast<quintptr>(this));
  QFile image(m_image);
  // The cast comes before the multiplication: 2048 MiB is 2^31 bytes, one more than an int holds.
  if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(sizeMiB) * 1024 * 1024))
    { fail("cannot create the disk image " + m_image); return; }
  image.close();

  QString out;
  const QString name = label.isEmpty() ? QString("IPOD") : label;
  // On ext2 the label is IPOD at first, and e2label below replaces it when another was asked for.
  const bool made = m_fsType == "vfat" ? run("mkfs.vfat", {"-n", name, m_image}, &out)
                                       : run("mkfs.ext2", {"-q", "-F", "-L", "IPOD", m_image}, &out);
  if (!made) { fail("mkfs failed: " + out); return; }
  if (m_fsType == "ext2" && !label.isEmpty() && !run("e2label", {m_image, label}, &out))
    { fail("e2label failed: " + out); return; }

  if (!folders.isEmpty() || !files.isEmpty()) {
    m_staging = QDir::tempPath() + QString("/zephlin-staging-%1-%2").arg(::getpid()).arg(reinterpret_cast<quintptr>(this));
    QDir().mkpath(m_staging);
    if (!run("mount", {"-o", "loop", "-t", m_fsType, m_image, m_staging}, &out))
      { fail("mount failed: " + out); return; }
    for (const QString& folder : folders) QDir().mkpath(m_staging + "/" + folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
      const QString path = m_staging + "/" + it.key();
      QDir().mkpath(QFileInfo(path).path());
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
        // An open file would keep the staging mount busy and make umount fail.
        file.close();
        run("umount", {m_staging});
        fail("cannot write " + it.key() + " into the image");
        return;
      }
    }
    run("umount", {m_staging});
    QDir().rmdir(m_staging);
  }

  QDir().mkpath(m_mountPoint);
  if (!run("mount", {"-o", "loop", "-t", m_fsType, m_image, m_mountPoint}, &out)) {
    fail("mount failed: " + out);
    return;
  }
  m_mounted = true;
}

bool LoopMount::unmount() {
  if (!m_mounted) return true;
  QString out;
  if (!run("umount", {m_mountPoint}, &out)) {
    // Busy: detach it lazily so the test never leaves a mount behind.
    if (!run("umount", {"-l", m_mountPoint}, &out)) return false;
  }
  m_mounted = false;
  return true;
}

// The order matters: rmdir removes only an empty folder that is no longer a mount point.
LoopMount::~LoopMount() {
  unmount();
  if (!m_mountPoint.isEmpty()) QDir().rmdir(m_mountPoint);
  if (!m_image.isEmpty()) QFile::remove(m_image);
}

}  // namespace testsupport
