# SPDX-License-Identifier: LGPL-2.1-or-later
"""The C interface of libzephlin (<zephlin/zephlin_c.h>) through ctypes.

Nothing here is for hosts: the modules of the package wrap it."""

from __future__ import annotations

import ctypes
import os
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char, c_char_p, c_double, c_int, c_int32, c_size_t,
                    c_uint, c_uint8, c_uint32, c_uint64, c_void_p)


def _candidates() -> list:
    """Where the library is looked for: beside the package as installed
    (the path CMake wrote into _location at install time), then wherever the
    system's loader finds it (LD_LIBRARY_PATH, the cache)."""
    names = []
    try:
        from . import _location  # written by the installation
        here = os.path.dirname(os.path.abspath(__file__))
        names.append(os.path.normpath(os.path.join(here, _location.LIBRARY)))
        names.append(os.path.basename(_location.LIBRARY))
    except ImportError:
        pass
    # Either Qt variant's library carries the same C interface.
    names.extend(["libzephlin.so.1", "libzephlin-qt6.so.1"])
    return names


def _load() -> ctypes.CDLL:
    errors = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("libzephlin could not be loaded: " + "; ".join(errors))


lib = _load()

EVENT_FN = CFUNCTYPE(None, c_int, c_void_p, c_void_p)
LOG_FN = CFUNCTYPE(None, c_char_p, c_int, c_char_p, c_void_p)
DEMO_FN = CFUNCTYPE(None, c_char_p, c_void_p)


class Storage(Structure):
    _fields_ = [(name, c_double) for name in ("app_kb", "data_kb", "user_data_kb", "logs_kb", "audio_kb",
                                              "video_kb", "photo_kb", "book_kb", "total_kb", "free_kb")]


class ArtworkFormat(Structure):
    _fields_ = [("format_id", c_int32), ("width", c_int32), ("height", c_int32), ("pixel_format", c_int32),
                ("image_size", c_int32), ("crop", c_int), ("face_album", c_int), ("separate_file", c_int),
                ("quality", c_uint32), ("rotation", c_int32), ("bottom_inset", c_int32), ("left_inset", c_int32),
                ("right_inset", c_int32), ("top_inset", c_int32), ("back_color", c_uint8 * 4),
                ("display_width", c_int32), ("interlaced", c_int), ("align_row_bytes", c_int),
                ("color_adjustment", c_int32), ("gamma", c_double), ("associated_format", c_int32),
                ("row_bytes_alignment", c_int32), ("offset_alignment", c_int32)]


class App(Structure):
    _fields_ = [("bundle_identifier", c_char_p), ("bundle_name", c_char_p), ("display_name", c_char_p),
                ("container", c_char_p)]


class UnmountedIPod(Structure):
    _fields_ = [("disk", c_char_p), ("partitions", POINTER(c_char_p)), ("partition_count", c_size_t),
                ("product_id", c_uint), ("serial_number", c_char_p), ("product_name", c_char_p),
                ("usb_device", c_char_p)]


UNMOUNTED_FN = CFUNCTYPE(None, c_int, POINTER(UnmountedIPod), c_void_p)


class Attempt(Structure):
    _fields_ = [("source", c_int), ("status", c_int), ("error", c_int), ("path", c_char_p),
                ("status_text", c_char_p)]


def _declare(name: str, restype, *argtypes) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_P = c_void_p  # a handle
_TEXT_OUT = POINTER(POINTER(c_char))

for _name, _res, _args in [
    ("zephlin_strerror", c_char_p, [c_int]),
    ("zephlin_version", c_char_p, []),
    ("zephlin_free", None, [c_void_p]),
    ("zephlin_set_log_callback", None, [LOG_FN, c_void_p]),
    ("zephlin_set_log_threshold", None, [c_int]),
    ("zephlin_event_name", c_char_p, [c_int]),
    ("zephlin_callback_register", c_int, [EVENT_FN, c_void_p, POINTER(c_void_p)]),
    ("zephlin_callback_unregister", None, [c_void_p]),
    ("zephlin_start", c_int, [c_uint]),
    ("zephlin_stop", c_int, []),
    ("zephlin_add_volume", c_int, [c_char_p]),
    ("zephlin_devices", c_int, [POINTER(POINTER(c_void_p)), POINTER(c_size_t)]),
    ("zephlin_device_list_free", None, [POINTER(c_void_p), c_size_t]),
    ("zephlin_device_ref", _P, [_P]),
    ("zephlin_device_unref", None, [_P]),
    ("zephlin_device_kind", c_int, [_P]),
    ("zephlin_kind_name", c_char_p, [c_int]),
    ("zephlin_device_last_event", c_int, [_P]),
    ("zephlin_device_present", c_int, [_P]),
    ("zephlin_device_ecid", c_uint64, [_P]),
    ("zephlin_device_applications_cut", c_int, [_P]),
    ("zephlin_device_generation", c_int, [_P]),
    ("zephlin_device_value", c_char_p, [_P, c_char_p]),
    ("zephlin_device_values_xml", c_int, [_P, _TEXT_OUT]),
    ("zephlin_device_capabilities", c_uint, [_P]),
    ("zephlin_device_checksum_type", c_int, [_P]),
    ("zephlin_device_media_kinds", c_uint32, [_P]),
    ("zephlin_device_storage", c_int, [_P, POINTER(Storage)]),
    ("zephlin_device_set_asset_metrics", c_int, [_P, c_char_p, c_size_t]),
    ("zephlin_device_artwork_formats", c_int, [_P, c_int, POINTER(POINTER(ArtworkFormat)), POINTER(c_size_t)]),
    ("zephlin_device_codecs", c_int, [_P, POINTER(c_uint64), _TEXT_OUT, _TEXT_OUT]),
    ("zephlin_read_description", c_int, [c_char_p, c_uint, POINTER(c_void_p)]),
    ("zephlin_device_describe", c_int, [_P, c_uint, POINTER(c_void_p)]),
    ("zephlin_description_free", None, [c_void_p]),
    ("zephlin_description_found", c_int, [c_void_p]),
    ("zephlin_description_sources", c_char_p, [c_void_p]),
    ("zephlin_description_mount_point", c_char_p, [c_void_p]),
    ("zephlin_description_xml", c_char_p, [c_void_p]),
    ("zephlin_description_attempt_count", c_size_t, [c_void_p]),
    ("zephlin_description_get_attempt", c_int, [c_void_p, c_size_t, POINTER(Attempt)]),
    ("zephlin_description_value", c_char_p, [c_void_p, c_char_p]),
    ("zephlin_lookup_model_number", c_int, [c_char_p, POINTER(c_int)]),
    ("zephlin_lookup_serial_number", c_int, [c_char_p, POINTER(c_int)]),
    ("zephlin_lookup_product_type", c_int, [c_char_p, POINTER(c_int)]),
    ("zephlin_generation_name", c_char_p, [c_int]),
    ("zephlin_device_retry", c_int, [_P]),
    ("zephlin_device_reload", c_int, [_P]),
    ("zephlin_device_itunes_xml", c_int, [_P, _TEXT_OUT]),
    ("zephlin_device_applications", c_int, [_P, POINTER(POINTER(App)), POINTER(c_size_t)]),
    ("zephlin_device_rename", c_int, [_P, c_char_p]),
    ("zephlin_device_backup_encrypted", c_int, [_P, POINTER(c_int)]),
    ("zephlin_device_contact_sync", c_int, [_P, POINTER(c_int), POINTER(c_int)]),
    ("zephlin_device_enable_tethered_contact_sync", c_int, [_P]),
    ("zephlin_device_open_files", c_int, [_P]),
    ("zephlin_device_close_files", c_int, [_P]),
    ("zephlin_device_file_exists", c_int, [_P, c_char_p]),
    ("zephlin_device_dir_exists", c_int, [_P, c_char_p]),
    ("zephlin_device_mkdir", c_int, [_P, c_char_p]),
    ("zephlin_device_rename_file", c_int, [_P, c_char_p, c_char_p]),
    ("zephlin_device_file_size", c_int, [_P, c_char_p, POINTER(c_uint64)]),
    ("zephlin_device_read_file", c_int, [_P, c_char_p, _TEXT_OUT, POINTER(c_size_t)]),
    ("zephlin_device_begin_sync", c_int, [_P]),
    ("zephlin_device_end_sync", c_int, [_P]),
    ("zephlin_unmounted_ipods", c_int, [POINTER(POINTER(UnmountedIPod)), POINTER(c_size_t)]),
    ("zephlin_unmounted_ipods_free", None, [POINTER(UnmountedIPod)]),
    ("zephlin_unmounted_ipod_callback_register", c_int, [UNMOUNTED_FN, c_void_p, POINTER(c_void_p)]),
    ("zephlin_unmounted_ipod_callback_unregister", None, [c_void_p]),
    ("zephlin_volumes_not_utf8", c_int, [POINTER(POINTER(c_char_p)), POINTER(c_size_t)]),
    ("zephlin_volumes_not_utf8_free", None, [POINTER(c_char_p)]),
    ("zephlin_demo_open", c_int, [POINTER(c_void_p)]),
    ("zephlin_demo_play", c_int, [c_void_p, c_int, c_uint, DEMO_FN, c_void_p]),
    ("zephlin_demo_ipod_volume", c_char_p, [c_void_p]),
    ("zephlin_demo_close", None, [c_void_p]),
]:
    _declare(_name, _res, *_args)

# The device texts owned by a handle: zephlin_device_<name>(handle).
TEXT_GETTERS = ("key", "name", "serial_number", "model_number", "firmware", "product_type", "udid", "family_id",
                "color", "file_system", "feedback", "description_source", "generation_name", "arrival_failure")
for _name in TEXT_GETTERS:
    _declare("zephlin_device_" + _name, c_char_p, _P)


def text(raw) -> str:
    """A text of the library (bytes or None) as str."""
    return raw.decode("utf-8", "replace") if raw else ""


def take_text(pointer, size: int = -1) -> bytes:
    """The bytes of a buffer the library allocated, which is then freed."""
    if not pointer:
        return b""
    try:
        return ctypes.string_at(pointer, size) if size >= 0 else ctypes.string_at(pointer)
    finally:
        lib.zephlin_free(pointer)
