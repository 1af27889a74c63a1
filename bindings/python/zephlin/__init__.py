# SPDX-License-Identifier: LGPL-2.1-or-later
"""libzephlin for Python: finds, identifies and describes Apple portable
devices (disk-mode iPods, iPhones, iPads, iPod touches, devices in recovery
or DFU mode), over the library's C interface with ctypes only.

    import zephlin
    with zephlin.watch() as events:
        for event in events:
            print(event.name, event.device.kind, event.device.name)

iPods plugged in but not mounted: zephlin.unmounted_ipods() and
zephlin.watch_unmounted(). Volumes the library cannot announce because their
mount paths are not UTF-8: zephlin.volumes_not_utf8().

`python3 -m zephlin list|watch|info|lookup` prints what the zephlin tool prints."""

from __future__ import annotations

from . import _native
from .description import Attempt, Description, read_description
from .device import App, ArtworkFormat, Codecs, Device, Storage
from .errors import (DeviceError, DeviceGone, InCallback, InvalidArgument, NoConnection, NoMemory, NotFound,
                     NotStarted, NotSupported, StartFailed, Unavailable, ZephlinError)
from .events import Event, Watcher, devices, event_name, watch
from .log import set_log_callback
from .lookup import (generation_from_model_number, generation_from_product_type, generation_from_serial_number,
                     generation_name)
from .unmounted import UnmountedChange, UnmountedIPod, UnmountedWatcher, unmounted_ipods, watch_unmounted
from .volume_paths import volumes_not_utf8


def version() -> str:
    """The library's version ("1.0.9")."""
    return _native.text(_native.lib.zephlin_version())


__all__ = ["App", "ArtworkFormat", "Attempt", "Codecs", "Description", "Device", "DeviceError", "DeviceGone",
           "Event", "InCallback", "InvalidArgument", "NoConnection", "NoMemory", "NotFound", "NotStarted",
           "NotSupported", "StartFailed", "Storage", "Unavailable", "UnmountedChange", "UnmountedIPod",
           "UnmountedWatcher", "Watcher", "ZephlinError", "devices", "event_name", "generation_from_model_number",
           "generation_from_product_type", "generation_from_serial_number", "generation_name", "read_description",
           "set_log_callback", "unmounted_ipods", "version", "volumes_not_utf8", "watch", "watch_unmounted"]
