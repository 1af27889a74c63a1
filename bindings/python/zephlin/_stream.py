# SPDX-License-Identifier: LGPL-2.1-or-later
"""What the library's threads hand over, queued for the thread that reads:
the common part of the package's watchers."""

from __future__ import annotations

import datetime
import queue
from typing import Iterator, Optional


class Stream:
    """A queue that the library's threads fill and one host thread empties:
    iterate it, or call get(timeout). It ends once closed and emptied; as a
    context manager it is closed on leaving. Subclasses put items with
    _put and say how they close in close()."""

    def __init__(self) -> None:
        self._queue: "queue.Queue[object]" = queue.Queue()
        self._closed = False

    def _put(self, item: object) -> None:
        # On a thread of the library: nothing but queueing.
        self._queue.put(item)

    def _wanted(self, item: object) -> bool:
        """Whether get() gives `item` (the others are passed over)."""
        return True

    def __enter__(self):
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        self._closed = True

    def __iter__(self) -> Iterator:
        while True:
            item = self.get()
            if item is None:
                return
            yield item

    def get(self, timeout: Optional[float] = None):
        """The next item; None once closed (and emptied) or when `timeout` seconds passed."""
        deadline = None if timeout is None else datetime.datetime.now() + datetime.timedelta(seconds=timeout)
        while not self._closed or not self._queue.empty():
            wait = 0.2
            if deadline is not None:
                wait = min(wait, (deadline - datetime.datetime.now()).total_seconds())
                if wait <= 0:
                    return None
            try:
                item = self._queue.get(timeout=wait)
            except queue.Empty:
                continue
            if self._wanted(item):
                return item
        return None
