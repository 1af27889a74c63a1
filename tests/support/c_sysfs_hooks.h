/* SPDX-License-Identifier: LGPL-2.1-or-later */
#ifndef ZEPHLIN_TEST_C_SYSFS_HOOKS_H
#define ZEPHLIN_TEST_C_SYSFS_HOOKS_H

/* What a C test program needs to read a canned sysfs tree as the kernel's:
 * the tree (tests/platform/sysfs_tree.h), a mount namespace of its own with
 * the tree bound over /sys, and file systems mounted in it. C99. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ztest_sysfs ztest_sysfs;
/* An empty tree in a fresh temporary folder. */
ztest_sysfs* ztest_sysfs_new(void);
/* Removes the tree (unbind it first). */
void ztest_sysfs_free(ztest_sysfs* tree);
/* A USB disk of the tree, as SysfsTree::usbDisk lays it out (serial may be
 * null). */
void ztest_sysfs_usb_disk(ztest_sysfs* tree, const char* port, const char* vendor, const char* product,
                          const char* disk, unsigned minor, int partitions, const char* serial);
/* Gives the tree's block device `name` the device number of the file system
 * mounted at `path`, replacing its dev attribute in one step. 1 when done. */
int ztest_sysfs_devno_of(ztest_sysfs* tree, const char* name, const char* path);

/* Runs this program again with the single argument `argument`, in a mount
 * namespace of its own whose mounts are private, and waits for it. Its exit
 * status; -1 with the reason in *why (static text) when no such namespace
 * can be made here. */
int ztest_rerun_in_mount_namespace(const char* argument, const char** why);
/* In such a namespace only (1 when done, else 0 with *why): binds the tree
 * over /sys. */
int ztest_sysfs_bind(ztest_sysfs* tree, const char** why);
/* In such a namespace only: a tmpfs mounted at a fresh folder of the tree's
 * temporary folder (`slot` names it). Gives its path, owned by the tree, or
 * null. */
const char* ztest_sysfs_tmpfs(ztest_sysfs* tree, const char* slot);
/* Unmounts what is mounted at `path` (a tmpfs of the above). 1 when done. */
int ztest_unmount(const char* path);

#ifdef __cplusplus
}
#endif

#endif
