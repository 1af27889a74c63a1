// SPDX-License-Identifier: LGPL-2.1-or-later
// The C test hooks for canned sysfs trees: the tree of the platform tests,
// and the mount namespace in which a program reads it as /sys.
#include "c_sysfs_hooks.h"

#include "sysfs_tree.h"

#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include <climits>
#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct ztest_sysfs {
  platformtest::SysfsTree tree{"canned"};
  std::list<std::string> mounts;  // the tmpfs folders, kept for their texts
};

namespace {

std::string link(const char* path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Mounting is done only where it cannot reach anyone else: in a mount
// namespace other than the one of the process that ran this one again.
bool inOwnNamespace(const char** why) {
  struct stat own, parent;
  const std::string parentPath = "/proc/" + std::to_string(::getppid()) + "/ns/mnt";
  if (::stat("/proc/self/ns/mnt", &own) == 0 && ::stat(parentPath.c_str(), &parent) == 0 &&
      own.st_ino != parent.st_ino)
    return true;
  if (why) *why = "not in a mount namespace of its own: nothing is mounted";
  return false;
}

}  // namespace

extern "C" {

ztest_sysfs* ztest_sysfs_new(void) { return new ztest_sysfs; }

void ztest_sysfs_free(ztest_sysfs* tree) { delete tree; }

void ztest_sysfs_usb_disk(ztest_sysfs* tree, const char* port, const char* vendor, const char* product,
                          const char* disk, unsigned minor, int partitions, const char* serial) {
  tree->tree.usbDisk(port, vendor, product, disk, minor, partitions, serial);
}

int ztest_sysfs_devno_of(ztest_sysfs* tree, const char* name, const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  std::error_code error;
  const fs::path dir = fs::canonical(tree->tree.root() + "/class/block/" + name, error);
  if (error) return 0;
  const std::string next = (dir / "dev.next").string();
  std::ofstream(next) << major(st.st_dev) << ':' << minor(st.st_dev) << '\n';
  return std::rename(next.c_str(), (dir / "dev").c_str()) == 0;
}

int ztest_rerun_in_mount_namespace(const char* argument, const char** why) {
  QProcess probe;
  probe.start("unshare", {"--mount", "--propagation", "private", "true"});
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    if (why) *why = "cannot make a mount namespace (unshare --mount)";
    return -1;
  }
  QProcess run;
  run.setProcessChannelMode(QProcess::ForwardedChannels);
  run.start("unshare", {"--mount", "--propagation", "private", QString::fromStdString(link("/proc/self/exe")),
                        QString::fromUtf8(argument)});
  if (!run.waitForFinished(300000)) {
    run.kill();
    run.waitForFinished();
    return 1;
  }
  return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}

int ztest_sysfs_bind(ztest_sysfs* tree, const char** why) {
  if (!inOwnNamespace(why)) return 0;
  if (::mount(tree->tree.root().c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) == 0) return 1;
  if (why) *why = "cannot bind the tree over /sys";
  return 0;
}

const char* ztest_sysfs_tmpfs(ztest_sysfs* tree, const char* slot) {
  if (!inOwnNamespace(nullptr)) return nullptr;
  // Beside the tree, never inside it: the tree is bound over /sys.
  const std::string path = fs::path(tree->tree.root()).parent_path().parent_path().string() + "/" + slot;
  fs::create_directories(path);
  if (::mount("zephlin-ctest", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) return nullptr;
  tree->mounts.push_back(path);
  return tree->mounts.back().c_str();
}

int ztest_unmount(const char* path) { return inOwnNamespace(nullptr) && ::umount(path) == 0; }

}  // extern "C"
