# SPDX-License-Identifier: LGPL-2.1-or-later
"""Generations from model numbers, serial numbers and product types, offline."""

from __future__ import annotations

from ctypes import byref, c_int
from typing import Optional

from . import _native

lib = _native.lib


def _lookup(function, text: str) -> Optional[int]:
    out = c_int()
    return out.value if function(text.encode(), byref(out)) == 0 else None


def generation_from_model_number(model_number: str) -> Optional[int]:
    """The generation of a model number ("MB147"); None when the tables do not know it."""
    return _lookup(lib.zephlin_lookup_model_number, model_number)


def generation_from_serial_number(serial_number: str) -> Optional[int]:
    """The generation of a serial number, by its last three characters; None when unknown."""
    return _lookup(lib.zephlin_lookup_serial_number, serial_number)


def generation_from_product_type(product_type: str) -> Optional[int]:
    """The generation of a product type ("iPhone7,2"); None when unknown."""
    return _lookup(lib.zephlin_lookup_product_type, product_type)


def generation_name(generation: int) -> str:
    """The display name of a generation ("iPod classic"); "" for a value without one."""
    return _native.text(lib.zephlin_generation_name(generation))
