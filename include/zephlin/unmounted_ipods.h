// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

/// @file
/// iPods that are plugged in but not mounted. A disk-mode iPod is announced
/// (IPOD_EVENT_ARRIVING ...) only once its volume is mounted; without an
/// automounter, or with a file system the desktop does not mount, it stays
/// unseen. This header lists such iPods and tells a listener when one
/// appears or leaves, so a host can say so and offer to mount it (the host
/// guide shows how to ask udisks2). It adds nothing to the manager's events:
/// their codes and sequences stay as they are.
///
/// An iPod here is a USB device of Apple (vendor 05ac) with one of the
/// product ids of iPods in disk mode (0x1200 to 0x12ff), that presents a
/// disk through a USB mass-storage interface, and none of whose disk and
/// partitions holds a mounted file system. The symbols carry their own
/// version, ZEPHLIN_1.1.
#include <zephlin/export.h>

#include <QList>
#include <QString>
#include <QStringList>

/// One iPod plugged in with nothing of it mounted.
struct ZEPHLIN_EXPORT UnmountedIPod {
  QString disk;            ///< the whole disk's node, "/dev/sdb"
  QStringList partitions;  ///< its partitions' nodes in name order, "/dev/sdb1" ...; empty for a disk without
  ///< a partition table (the file system is then on the disk itself)
  unsigned int productId = 0;  ///< the USB product id
  QString serialNumber;        ///< the USB serial number; empty when the device gives none
  QString productName;         ///< the USB product string ("iPod"); empty when none
  QString usbDevice;           ///< the USB device's folder in sysfs

  bool operator==(const UnmountedIPod& other) const;
  bool operator!=(const UnmountedIPod& other) const { return !(*this == other); }
};

/// The iPods plugged in now with nothing of them mounted, in the order of
/// their disks' names. Reads sysfs and the mount table; any thread.
ZEPHLIN_EXPORT QList<UnmountedIPod> getUnmountedIPods();

/// Told when an iPod that is plugged in but not mounted appears (plugged
/// in, or its last file system unmounted) or leaves (unplugged, or one of
/// its file systems mounted: the manager's events follow as for any
/// volume). Calls come on the library's watch thread, one at a time.
class ZEPHLIN_EXPORT UnmountedIPodListener {
 public:
  virtual ~UnmountedIPodListener();
  virtual void unmountedIPodAppeared(const UnmountedIPod& ipod) = 0;
  virtual void unmountedIPodLeft(const UnmountedIPod& ipod) = 0;
};

/// Registers `listener` (not owned; it must stay alive until it is
/// unregistered). It first hears unmountedIPodAppeared for each iPod that
/// is unmounted at that moment, then every change. The first listener starts
/// the watch: a thread that sleeps until the kernel reports a block device
/// added or removed (a uevent) or the mount table changes, and then reads
/// sysfs and the mount table once for all the events that came together; it
/// never wakes on a timer. False for a null listener, one already
/// registered, or when the watch could not start.
ZEPHLIN_EXPORT bool registerUnmountedIPodListener(UnmountedIPodListener* listener);

/// Unregisters `listener`; once this returns it is not called again. May be
/// called from inside the listener's own call. The last listener's going
/// stops the watch (from inside a call, as soon as that call returns).
ZEPHLIN_EXPORT void unregisterUnmountedIPodListener(UnmountedIPodListener* listener);
