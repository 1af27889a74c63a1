# SPDX-License-Identifier: LGPL-2.1-or-later
"""Volumes mounted at paths that are not UTF-8: the library names a volume
by its mount path as text, so such a volume is never announced. These are
their paths, so that a host can say so instead of staying silent."""

from __future__ import annotations

from ctypes import POINTER, byref, c_char_p, c_size_t
from typing import List

from . import _native
from .errors import check

lib = _native.lib


def volumes_not_utf8() -> List[bytes]:
    """The mount paths, byte for byte, of the volumes the library would
    watch but cannot announce because their paths are not UTF-8, in the
    mount table's order (needs no watch)."""
    paths = POINTER(c_char_p)()
    count = c_size_t()
    check(lib.zephlin_volumes_not_utf8(byref(paths), byref(count)))
    try:
        return [paths[i] for i in range(count.value)]
    finally:
        lib.zephlin_volumes_not_utf8_free(paths)
