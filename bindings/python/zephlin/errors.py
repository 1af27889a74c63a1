# SPDX-License-Identifier: LGPL-2.1-or-later
"""Exceptions for the C interface's error codes."""

from __future__ import annotations

from . import _native


class ZephlinError(Exception):
    """A failure of the library; `code` is the C interface's zephlin_error."""

    code = 0

    def __init__(self, code: int, what: str = "") -> None:
        self.code = code
        message = _native.text(_native.lib.zephlin_strerror(code))
        super().__init__(f"{what}: {message}" if what else message)


class InvalidArgument(ZephlinError, ValueError): pass
class NoMemory(ZephlinError, MemoryError): pass
class NotStarted(ZephlinError): pass
class StartFailed(ZephlinError): pass
class DeviceGone(ZephlinError): pass
class NotSupported(ZephlinError): pass
class DeviceError(ZephlinError, OSError): pass
class NotFound(ZephlinError, LookupError): pass
class NoConnection(ZephlinError): pass
class InCallback(ZephlinError): pass
class Unavailable(ZephlinError): pass


_BY_CODE = {-1: InvalidArgument, -2: NoMemory, -3: NotStarted, -4: StartFailed, -5: DeviceGone, -6: NotSupported,
            -7: DeviceError, -8: NotFound, -9: NoConnection, -10: InCallback, -11: Unavailable}


def check(code: int, what: str = "") -> None:
    """Raises the exception of a failed result; nothing for success."""
    if code != 0:
        raise _BY_CODE.get(code, ZephlinError)(code, what)
