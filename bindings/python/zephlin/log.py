# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library's log."""

from __future__ import annotations

import atexit
from typing import Callable, Optional

from . import _native

lib = _native.lib
_installed = None  # the ctypes callback, kept alive while installed


def set_log_callback(callback: Optional[Callable[[str, int, str], None]], threshold: int = 0) -> None:
    """Sends the library's log lines (tag, level, message) to `callback`, on
    whichever thread logs, up to `threshold` (0 errors, 1 progress, 2 every
    step); None stops them. The callback must not raise."""
    global _installed
    if callback is None:
        lib.zephlin_set_log_callback(_native.LOG_FN(), None)
        _installed = None
        lib.zephlin_set_log_threshold(0)
        return
    _installed = _native.LOG_FN(lambda tag, level, message, _user: callback(_native.text(tag), level,
                                                                           _native.text(message)))
    lib.zephlin_set_log_callback(_installed, None)
    lib.zephlin_set_log_threshold(threshold)


@atexit.register
def _remove_at_exit() -> None:
    # No log line may reach the interpreter once it is going away.
    if _installed is not None:
        lib.zephlin_set_log_callback(_native.LOG_FN(), None)
