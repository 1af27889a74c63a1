# SPDX-License-Identifier: LGPL-2.1-or-later
"""`python3 -m zephlin` prints what the zephlin tool prints: the same
commands run through both and their output compared, with what differs
between any two runs (the demo's temporary folder, the clock, the free space
of the shared disk) masked."""

import os
import re
import subprocess
import sys

import pytest

from conftest import data

MASKS = [
    (re.compile(r"zephlin-demo-[A-Za-z0-9]+"), "DEMO"),
    (re.compile(r"\d\d:\d\d:\d\d\.\d\d\d"), "TIME"),
    (re.compile(r'"time":"[^"]*"'), '"time":T'),
    (re.compile(r'"(free|freeBytes)":\d+'), r'"\1":F'),
    (re.compile(r"[\d.]+ [kMGTP]?B free"), "F free"),
    (re.compile(r"(free +)[\d.]+ [kMGTP]?B"), r"\1F"),
]


def masked(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def run(command, args):
    done = subprocess.run(command + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    return done.returncode, masked(done.stdout), masked(done.stderr)


@pytest.mark.parametrize("args", [
    ["lookup", "--model", "MB147"],
    ["lookup", "--json", "--product-type", "iPhone7,2"],
    ["lookup", "--serial", "XY"],
    ["list", "--demo"],
    ["list", "--demo", "--json", "--mobile"],
    ["watch", "--demo"],
    ["watch", "--demo", "--json"],
    ["watch", "--demo", "--disk", "-q"],
    ["info", "--demo"],
    ["info", "--demo", "--json"],
    ["info", "--demo", "--udid", "5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3"],
    ["info", "--demo", "--udid", "9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b", "--json"],
    ["info", "--demo", "--udid", "0x1A2B3C4D5E6F"],
], ids=lambda args: " ".join(args))
def test_prints_what_the_tool_prints(tool, args):
    assert run([sys.executable, "-m", "zephlin"], args) == run([tool], args)


def test_describes_a_loop_mounted_volume_as_the_tool_does(tool, loop_volume):
    path = loop_volume("CLASSIC", {"iPod_Control/Device/SysInfoExtended": data(
        "sysinfo/classic_6g.SysInfoExtended.plist")})
    for args in (["info", "--volume", path], ["info", "--volume", path, "--json"]):
        ours = run([sys.executable, "-m", "zephlin"], args)
        assert ours[0] == 0 and path in ours[1] and "iPod classic" in ours[1]
        assert ours == run([tool], args)


def test_usage_errors_exit_with_2():
    code, _, err = run([sys.executable, "-m", "zephlin"], ["lookup"])
    assert code == 2 and err.startswith("zephlin: ")
