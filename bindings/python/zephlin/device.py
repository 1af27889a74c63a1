# SPDX-License-Identifier: LGPL-2.1-or-later
"""One device, as the library describes it."""

from __future__ import annotations

import ctypes
import plistlib
import threading
import weakref
from ctypes import POINTER, byref, c_int, c_size_t, c_uint64, c_void_p
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple

from . import _native
from .errors import check

lib = _native.lib

KINDS = ("disk", "mobile", "recovery", "dfu")

# The capability flags of zephlin_device_capabilities, by the names the
# zephlin tool's JSON uses.
CAPABILITIES = (("iPhoneFamily", 1 << 0), ("photo", 1 << 1), ("sms", 1 << 2), ("concent", 1 << 3),
                ("athDevice", 1 << 4), ("wifiSyncing", 1 << 5), ("airTraffic", 1 << 6), ("cdb", 1 << 7))


@dataclass(frozen=True)
class ArtworkFormat:
    """One artwork image format."""
    format_id: int
    width: int
    height: int
    pixel_format: int
    image_size: int
    crop: bool
    face_album: bool
    separate_file: bool
    quality: int
    rotation: int
    bottom_inset: int
    left_inset: int
    right_inset: int
    top_inset: int
    back_color: bytes
    display_width: int
    interlaced: bool
    align_row_bytes: bool
    color_adjustment: int
    gamma: float
    associated_format: int
    row_bytes_alignment: int
    offset_alignment: int


@dataclass(frozen=True)
class Storage:
    """Storage use in kilobytes, from the last asset-metrics message (all 0 before one)."""
    app_kb: float = 0
    data_kb: float = 0
    user_data_kb: float = 0
    logs_kb: float = 0
    audio_kb: float = 0
    video_kb: float = 0
    photo_kb: float = 0
    book_kb: float = 0
    total_kb: float = 0
    free_kb: float = 0


@dataclass(frozen=True)
class App:
    """One installed application of a mobile device."""
    bundle_identifier: str
    bundle_name: str
    display_name: str
    container: str


@dataclass(frozen=True)
class Codecs:
    """The codec limits of a disk-mode device's description."""
    family_id: int
    audio: Dict[str, Any] = field(default_factory=dict)
    video: Dict[str, Any] = field(default_factory=dict)


def _plist(pointer) -> Dict[str, Any]:
    data = _native.take_text(pointer)
    return plistlib.loads(data) if data else {}


class Device:
    """A device the library reported. Holds one reference to its handle for
    as long as the object lives, so it may be kept past the device's
    departure: its properties then answer from what the device told, and
    operations that talk to a mobile device raise DeviceError. After the
    library discarded a device, only `kind` and `key` answer; the rest is
    empty, 0, or raises DeviceGone.

    Every property and method may be called from any thread."""

    _known: "weakref.WeakValueDictionary[int, Device]" = weakref.WeakValueDictionary()
    _known_lock = threading.Lock()

    def __init__(self, handle: int) -> None:
        # Use Device.of(): one object per handle.
        self._handle = c_void_p(lib.zephlin_device_ref(handle))

    @classmethod
    def of(cls, handle: int) -> "Device":
        """The object of a handle, made with a reference of its own the first time."""
        with cls._known_lock:
            device = cls._known.get(handle)
            if device is None:
                device = cls(handle)
                cls._known[handle] = device
            return device

    def __del__(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle and lib is not None:
            lib.zephlin_device_unref(handle)

    # Equal when they stand for the same device (one handle).
    def __eq__(self, other: object) -> bool:
        return isinstance(other, Device) and other._handle.value == self._handle.value

    def __hash__(self) -> int:
        return hash(self._handle.value)

    def __repr__(self) -> str:
        return f"<zephlin.Device {self.kind} {self.key or hex(self.ecid)!r} {self.name!r}>"

    def _text(self, name: str) -> str:
        return _native.text(getattr(lib, "zephlin_device_" + name)(self._handle))

    # --- identity ---
    @property
    def kind(self) -> str:
        """"disk", "mobile", "recovery" or "dfu"."""
        return KINDS[lib.zephlin_device_kind(self._handle)]

    @property
    def key(self) -> str:
        """The volume's mount path, or the mobile device's identifier; "" for recovery/DFU devices."""
        return self._text("key")

    name = property(lambda self: self._text("name"), doc='"DeviceName"')
    serial_number = property(lambda self: self._text("serial_number"), doc='"SerialNumber"')
    model_number = property(lambda self: self._text("model_number"), doc='"ModelNumber"')
    firmware = property(lambda self: self._text("firmware"), doc='"ProductVersion"')
    product_type = property(lambda self: self._text("product_type"), doc='"ProductType"')
    udid = property(lambda self: self._text("udid"), doc='"UniqueDeviceID"')
    family_id = property(lambda self: self._text("family_id"), doc='"FamilyID" (decimal text)')
    color = property(lambda self: self._text("color"), doc='"DeviceEnclosureColor"')
    file_system = property(lambda self: self._text("file_system"), doc='"VolumeFormat"')
    feedback = property(lambda self: self._text("feedback"), doc='"" for an identified device')
    description_source = property(lambda self: self._text("description_source"),
                                  doc='where a disk-mode description came from ("SysInfoExtended", ...)')
    generation_name = property(lambda self: self._text("generation_name"), doc='"iPod classic", ""')
    arrival_failure = property(lambda self: self._text("arrival_failure"),
                               doc='why the last arrival fell short; "" when nothing did')

    @property
    def applications_cut(self) -> bool:
        """Whether the last listing of the applications was cut at the library's bound."""
        return lib.zephlin_device_applications_cut(self._handle) == 1

    @property
    def generation(self) -> int:
        """The product generation, -1 to 64 (0 also: not identified)."""
        return lib.zephlin_device_generation(self._handle)

    @property
    def ecid(self) -> int:
        return lib.zephlin_device_ecid(self._handle)

    @property
    def last_event(self) -> int:
        return lib.zephlin_device_last_event(self._handle)

    @property
    def present(self) -> bool:
        return lib.zephlin_device_present(self._handle) == 1

    def value(self, key: str) -> Optional[str]:
        """A value of the device-information tree by key ('/' separates nested keys); None when absent."""
        raw = lib.zephlin_device_value(self._handle, key.encode())
        return None if raw is None else _native.text(raw)

    @property
    def values(self) -> Dict[str, Any]:
        """The whole device-information tree (lockdown values of a mobile device)."""
        out = POINTER(ctypes.c_char)()
        check(lib.zephlin_device_values_xml(self._handle, byref(out)))
        return _plist(out)

    # --- what it takes ---
    @property
    def capabilities(self) -> Dict[str, bool]:
        flags = lib.zephlin_device_capabilities(self._handle)
        return {name: bool(flags & bit) for name, bit in CAPABILITIES}

    @property
    def checksum_type(self) -> int:
        return lib.zephlin_device_checksum_type(self._handle)

    @property
    def media_kinds(self) -> List[int]:
        """The media kinds 0 to 12 the device takes."""
        bits = lib.zephlin_device_media_kinds(self._handle)
        return [kind for kind in range(13) if bits & (1 << kind)]

    @property
    def storage(self) -> Storage:
        raw = _native.Storage()
        check(lib.zephlin_device_storage(self._handle, byref(raw)))
        return Storage(*(getattr(raw, name) for name, _ in _native.Storage._fields_))

    def set_asset_metrics(self, message: bytes) -> None:
        check(lib.zephlin_device_set_asset_metrics(self._handle, message, len(message)))

    def _formats(self, kind: int) -> List[ArtworkFormat]:
        array = POINTER(_native.ArtworkFormat)()
        count = c_size_t()
        check(lib.zephlin_device_artwork_formats(self._handle, kind, byref(array), byref(count)))
        try:
            out = []
            for i in range(count.value):
                f = array[i]
                values = [getattr(f, name) for name, _ in _native.ArtworkFormat._fields_]
                values[14] = bytes(f.back_color)
                out.append(ArtworkFormat(*values))
            return out
        finally:
            lib.zephlin_free(array)

    @property
    def cover_formats(self) -> List[ArtworkFormat]:
        return self._formats(0)

    @property
    def photo_formats(self) -> List[ArtworkFormat]:
        return self._formats(1)

    @property
    def codecs(self) -> Optional[Codecs]:
        """The codec limits of a disk-mode device's description; None without one."""
        family = c_uint64()
        audio, video = POINTER(ctypes.c_char)(), POINTER(ctypes.c_char)()
        code = lib.zephlin_device_codecs(self._handle, byref(family), byref(audio), byref(video))
        if code == -8:
            return None
        check(code)
        return Codecs(family.value, _plist(audio), _plist(video))

    @property
    def applications(self) -> List[App]:
        array = POINTER(_native.App)()
        count = c_size_t()
        check(lib.zephlin_device_applications(self._handle, byref(array), byref(count)))
        try:
            return [App(*(_native.text(getattr(array[i], name)) for name, _ in _native.App._fields_))
                    for i in range(count.value)]
        finally:
            lib.zephlin_free(array)

    def describe(self, scsi: bool = True) -> "Description":
        """Reads a disk-mode device's description of itself into it."""
        from .description import Description
        out = c_void_p()
        code = lib.zephlin_device_describe(self._handle, 0 if scsi else 1, byref(out))
        description = Description(out.value) if out.value else None
        if code != -8:
            check(code)
        return description

    # --- mobile devices ---
    def retry(self) -> None:
        check(lib.zephlin_device_retry(self._handle))

    def reload(self) -> None:
        check(lib.zephlin_device_reload(self._handle))

    def itunes_values(self) -> Dict[str, Any]:
        """The "com.apple.mobile.iTunes" domain, asked of the device now."""
        out = POINTER(ctypes.c_char)()
        check(lib.zephlin_device_itunes_xml(self._handle, byref(out)))
        return _plist(out)

    def rename(self, name: str) -> None:
        check(lib.zephlin_device_rename(self._handle, name.encode()))

    def backup_encrypted(self) -> bool:
        out = c_int()
        check(lib.zephlin_device_backup_encrypted(self._handle, byref(out)))
        return bool(out.value)

    def contact_sync(self) -> Tuple[bool, bool]:
        """(tethered sync disabled, syncs with iCloud)."""
        tethered, icloud = c_int(), c_int()
        check(lib.zephlin_device_contact_sync(self._handle, byref(tethered), byref(icloud)))
        return bool(tethered.value), bool(icloud.value)

    def enable_tethered_contact_sync(self) -> None:
        check(lib.zephlin_device_enable_tethered_contact_sync(self._handle))

    def open_files(self) -> None:
        check(lib.zephlin_device_open_files(self._handle))

    def close_files(self) -> None:
        check(lib.zephlin_device_close_files(self._handle))

    def file_exists(self, path: str) -> bool:
        code = lib.zephlin_device_file_exists(self._handle, path.encode())
        if code == -8:
            return False
        check(code, path)
        return True

    def dir_exists(self, path: str) -> bool:
        code = lib.zephlin_device_dir_exists(self._handle, path.encode())
        if code == -8:
            return False
        check(code, path)
        return True

    def mkdir(self, path: str) -> None:
        check(lib.zephlin_device_mkdir(self._handle, path.encode()), path)

    def rename_file(self, old: str, new: str) -> None:
        check(lib.zephlin_device_rename_file(self._handle, old.encode(), new.encode()), old)

    def file_size(self, path: str) -> int:
        out = c_uint64()
        check(lib.zephlin_device_file_size(self._handle, path.encode(), byref(out)), path)
        return out.value

    def read_file(self, path: str) -> bytes:
        out = POINTER(ctypes.c_char)()
        size = c_size_t()
        check(lib.zephlin_device_read_file(self._handle, path.encode(), byref(out), byref(size)), path)
        return _native.take_text(out, size.value)

    def begin_sync(self) -> None:
        check(lib.zephlin_device_begin_sync(self._handle))

    def end_sync(self) -> None:
        check(lib.zephlin_device_end_sync(self._handle))
