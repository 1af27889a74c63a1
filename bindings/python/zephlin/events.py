# SPDX-License-Identifier: LGPL-2.1-or-later
"""Watching devices: the library's events delivered into the host's thread."""

from __future__ import annotations

import atexit
import datetime
import threading
from ctypes import POINTER, byref, c_size_t, c_void_p
from dataclasses import dataclass
from typing import Callable, Iterator, List, Optional

from . import _native
from ._stream import Stream
from .device import Device
from .errors import InCallback, check

lib = _native.lib

# Event codes (zephlin_event).
ARRIVING, CONNECTED, REMOVING, REMOVED = 0, 1, 2, 3
DFU_CONNECTED, DFU_DISCONNECTED, RECOVERY_CONNECTED, RECOVERY_DISCONNECTED = 4, 5, 6, 7
OPEN_FAILED, DISCARDED, CONNECTING, PAIR_FAILED = 8, 9, 10, 11
CONNECT_ERROR, PAIR_LOCKED, DISCONNECTED, PAIRED, PAIR_FAILED_V7 = 12, 13, 14, 15, 16

DETECT_DISK, DETECT_MOBILE, DESCRIBE_DISKS, NO_DESCRIBE_DISKS = 1, 2, 4, 8


def event_name(code: int) -> str:
    """"CONNECTED", "PAIR_LOCKED", ...; "UNKNOWN" outside the codes."""
    return _native.text(lib.zephlin_event_name(code))


@dataclass(frozen=True)
class Event:
    """One event: its code, the device, and when it was heard (local time)."""
    code: int
    device: Device
    time: datetime.datetime

    @property
    def name(self) -> str:
        return event_name(self.code)


class _Narration:
    """A move of the demo scene, in the stream of events (Watcher.narration)."""

    def __init__(self, text: str) -> None:
        self.text = text


_running: List["Watcher"] = []
_running_lock = threading.Lock()


class Watcher(Stream):
    """Detection running, its events queued for the thread that iterates.

    Use it as a context manager (or call close()): leaving it stops detection
    and the library (zephlin_stop), after which no event comes. Only one
    Watcher runs at a time in a process. Devices received stay usable after
    it is closed."""

    def __init__(self, disk: bool = True, mobile: bool = True, describe: bool = True, demo: bool = False,
                 narrate: bool = False) -> None:
        super().__init__()
        self._registration = c_void_p()
        self._demo = c_void_p()
        self._narrate = narrate
        # Kept alive for as long as the library may call it.
        self._callback = _native.EVENT_FN(self._on_event)
        if demo:
            check(lib.zephlin_demo_open(byref(self._demo)), "the demo scene")
        check(lib.zephlin_callback_register(self._callback, None, byref(self._registration)))
        flags = (DETECT_DISK if disk or demo else 0) | (DETECT_MOBILE if mobile or demo else 0)
        flags |= DESCRIBE_DISKS if describe else NO_DESCRIBE_DISKS
        with _running_lock:
            _running.append(self)
        try:
            check(lib.zephlin_start(flags), "detection")
        except Exception:
            self.close()
            raise

    def _on_event(self, code: int, handle: Optional[int], _user: Optional[int]) -> None:
        if handle:
            self._put(Event(code, Device.of(handle), datetime.datetime.now()))

    def _wanted(self, item: object) -> bool:
        return not isinstance(item, _Narration)

    def __iter__(self) -> Iterator[Event]:
        return super().__iter__()

    def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; None once closed or when `timeout` seconds passed."""
        return super().get(timeout)

    def devices(self) -> List[Device]:
        """The devices present now, in the order they were first heard of."""
        return devices()

    def add_volume(self, mount_point: str) -> None:
        """Adds the disk-mode iPod mounted at `mount_point` (its events are queued before this returns)."""
        check(lib.zephlin_add_volume(mount_point.encode()), mount_point)

    # --- the demo scene ---
    @property
    def demo_volume(self) -> str:
        return _native.text(lib.zephlin_demo_ipod_volume(self._demo)) if self._demo else ""

    def play(self, departures: bool = False, pause: float = 0.0,
             narrate: Optional[Callable[[str], None]] = None) -> None:
        """Plays the demo scene's arrivals (or departures), each move until the devices took it in."""
        callback = _native.DEMO_FN(lambda text, _user: narrate(_native.text(text))) if narrate else _native.DEMO_FN()
        check(lib.zephlin_demo_play(self._demo, 1 if departures else 0, int(pause * 1000), callback, None),
              "the demo scene")

    def close(self) -> None:
        """Stops detection; no event comes afterwards. Not from inside an event callback."""
        if self._closed:
            return
        with _running_lock:
            others = [w for w in _running if w is not self]
            if self in _running:
                _running.remove(self)
        if self._registration:
            lib.zephlin_callback_unregister(self._registration)
            self._registration = c_void_p()
        if not others:
            code = lib.zephlin_stop()
            if code == -10:
                raise InCallback(code)
        if self._demo:
            lib.zephlin_demo_close(self._demo)
            self._demo = c_void_p()
        super().close()


def watch(disk: bool = True, mobile: bool = True, describe: bool = True, demo: bool = False) -> Watcher:
    """Starts detection and gives its events, in order, to the thread that iterates:

        with zephlin.watch() as events:
            for event in events:
                print(event.name, event.device.name)

    `describe` reads each disk-mode iPod's own description as it arrives;
    `demo` plays the simulated scene of `zephlin watch --demo` (see Watcher.play)
    instead of real devices, when the demo module is installed."""
    return Watcher(disk=disk, mobile=mobile, describe=describe, demo=demo)


def devices() -> List[Device]:
    """The devices present now (detection must run), in the order first heard of."""
    array = POINTER(c_void_p)()
    count = c_size_t()
    check(lib.zephlin_devices(byref(array), byref(count)))
    try:
        return [Device.of(array[i]) for i in range(count.value)]
    finally:
        lib.zephlin_device_list_free(array, count.value)


@atexit.register
def _stop_at_exit() -> None:
    # No callback may reach the interpreter once it is going away.
    with _running_lock:
        running = list(_running)
    for watcher in running:
        try:
            watcher.close()
        except Exception:
            pass
