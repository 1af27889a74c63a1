# SPDX-License-Identifier: LGPL-2.1-or-later
"""iPods plugged in but not mounted: a disk-mode iPod is announced as a
device only once its volume is mounted. These are the USB disks of Apple's
disk-mode iPods (vendor 05ac, product ids 0x1200 to 0x12ff) none of whose
disk and partitions holds a mounted file system; a host can say so and
offer to mount one (the host guide shows how to ask udisks2)."""

from __future__ import annotations

import atexit
import datetime
import threading
from ctypes import POINTER, byref, c_size_t, c_void_p
from dataclasses import dataclass
from typing import List, Tuple

from . import _native
from ._stream import Stream
from .errors import check

lib = _native.lib

APPEARED, LEFT = 0, 1  # zephlin_unmounted_change


@dataclass(frozen=True)
class UnmountedIPod:
    """One iPod plugged in with nothing of it mounted."""
    disk: str                   # the whole disk's node, "/dev/sdb"
    partitions: Tuple[str, ...]  # its partitions' nodes in name order; () when the file system is on the disk
    product_id: int             # the USB product id (0x1261)
    serial_number: str          # the USB serial number; "" when none
    product_name: str           # the USB product string ("iPod"); "" when none
    usb_device: str             # the USB device's folder in sysfs

    @property
    def mount_node(self) -> str:
        """The node whose file system to mount: the last partition, else the disk."""
        return self.partitions[-1] if self.partitions else self.disk

    @staticmethod
    def _of(record: _native.UnmountedIPod) -> "UnmountedIPod":
        return UnmountedIPod(_native.text(record.disk),
                             tuple(_native.text(record.partitions[i]) for i in range(record.partition_count)),
                             record.product_id, _native.text(record.serial_number),
                             _native.text(record.product_name), _native.text(record.usb_device))


def unmounted_ipods() -> List[UnmountedIPod]:
    """The iPods plugged in now with nothing of them mounted, in the order of
    their disks' names (reads sysfs and the mount table; needs no watch)."""
    array = POINTER(_native.UnmountedIPod)()
    count = c_size_t()
    check(lib.zephlin_unmounted_ipods(byref(array), byref(count)))
    try:
        return [UnmountedIPod._of(array[i]) for i in range(count.value)]
    finally:
        lib.zephlin_unmounted_ipods_free(array)


@dataclass(frozen=True)
class UnmountedChange:
    """An iPod that appeared (plugged in, or its last file system unmounted)
    or left (unplugged, or mounted: the device's events follow as for any
    volume), and when it was heard (local time)."""
    appeared: bool
    ipod: UnmountedIPod
    time: datetime.datetime

    @property
    def name(self) -> str:
        return "appeared" if self.appeared else "left"


_open: List["UnmountedWatcher"] = []
_open_lock = threading.Lock()


class UnmountedWatcher(Stream):
    """The changes of the iPods plugged in but not mounted, queued for the
    thread that iterates: first one `appeared` for each iPod unmounted when
    it starts, then each change. Leaving it as a context manager (or
    close()) ends them. Independent of device detection (zephlin.watch)."""

    def __init__(self) -> None:
        super().__init__()
        self._registration = c_void_p()
        # Kept alive for as long as the library may call it.
        self._callback = _native.UNMOUNTED_FN(self._on_change)
        check(lib.zephlin_unmounted_ipod_callback_register(self._callback, None, byref(self._registration)),
              "the watch of unmounted iPods")
        with _open_lock:
            _open.append(self)

    def _on_change(self, change: int, record, _user) -> None:
        if record:
            self._put(UnmountedChange(change == APPEARED, UnmountedIPod._of(record[0]), datetime.datetime.now()))

    def close(self) -> None:
        """Ends the changes; none is queued once it returns."""
        if self._registration:
            lib.zephlin_unmounted_ipod_callback_unregister(self._registration)
            self._registration = c_void_p()
        with _open_lock:
            if self in _open:
                _open.remove(self)
        super().close()


def watch_unmounted() -> UnmountedWatcher:
    """Tells the thread that iterates when an iPod plugged in but not mounted appears or leaves:

        with zephlin.watch_unmounted() as changes:
            for change in changes:
                print(change.name, change.ipod.disk, change.ipod.mount_node)"""
    return UnmountedWatcher()


@atexit.register
def _close_at_exit() -> None:
    # No callback may reach the interpreter once it is going away.
    with _open_lock:
        watchers = list(_open)
    for watcher in watchers:
        watcher.close()
