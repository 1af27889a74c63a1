# SPDX-License-Identifier: LGPL-2.1-or-later
"""A disk-mode iPod's description of itself (SysInfoExtended, SysInfo, SCSI)."""

from __future__ import annotations

from ctypes import byref, c_void_p
from dataclasses import dataclass
from typing import List, Optional

from . import _native
from .errors import check

lib = _native.lib

SOURCES = ("SysInfoExtended", "SysInfo", "scsi")


@dataclass(frozen=True)
class Attempt:
    """What one place gave: `status` 0 read, 1 missing, ... (see zephlin_description_attempt)."""
    source: str
    path: str
    status: int
    status_text: str
    error: int


class Description:
    """A description as read from one volume."""

    def __init__(self, pointer: int) -> None:
        self._pointer = c_void_p(pointer)

    def __del__(self) -> None:
        pointer, self._pointer = getattr(self, "_pointer", None), None
        if pointer and lib is not None:
            lib.zephlin_description_free(pointer)

    @property
    def found(self) -> bool:
        return lib.zephlin_description_found(self._pointer) == 1

    @property
    def sources(self) -> str:
        """The places that gave something, "+"-joined ("SysInfoExtended+SysInfo"); "" when none did."""
        return _native.text(lib.zephlin_description_sources(self._pointer))

    @property
    def mount_point(self) -> str:
        return _native.text(lib.zephlin_description_mount_point(self._pointer))

    @property
    def xml(self) -> str:
        return _native.text(lib.zephlin_description_xml(self._pointer))

    @property
    def attempts(self) -> List[Attempt]:
        out = []
        for i in range(lib.zephlin_description_attempt_count(self._pointer)):
            a = _native.Attempt()
            check(lib.zephlin_description_get_attempt(self._pointer, i, byref(a)))
            out.append(Attempt(SOURCES[a.source], _native.text(a.path), a.status, _native.text(a.status_text), a.error))
        return out

    def value(self, key: str) -> Optional[str]:
        raw = lib.zephlin_description_value(self._pointer, key.encode())
        return None if raw is None else _native.text(raw)


def read_description(mount_point: str, scsi: bool = True) -> Description:
    """Reads the description of the iPod mounted at `mount_point` (never fails as a whole: see `attempts`)."""
    out = c_void_p()
    check(lib.zephlin_read_description(mount_point.encode(), 0 if scsi else 1, byref(out)))
    return Description(out.value)
