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

import zephlin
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


def test_a_volume_at_a_path_that_is_not_utf8_is_listed_and_told_as_the_tool_tells_it(tool, loop_volume):
    # mount(8) takes its arguments as text; it mounts where a link with a
    # plain name points, so the mount table holds the raw bytes.
    os.makedirs(loop_volume.folder, exist_ok=True)
    raw = os.fsencode(loop_volume.folder) + b"/N\xffO"
    os.mkdir(raw)
    link = os.path.join(loop_volume.folder, "odd-link")
    os.symlink(raw, link)
    loop_volume("ODD", {"iPod_Control/Device/SysInfoExtended": data("sysinfo/nano_7g.SysInfoExtended.plist")},
                at=link)
    assert zephlin.volumes_not_utf8().count(raw) == 1
    note = ("zephlin: the volume mounted at " + loop_volume.folder + "/N\\xffO is not watched: its path is not "
            "UTF-8, and the library names volumes by their paths as text. Mount it at a folder whose name is UTF-8.")
    for args in (["list", "--disk"], ["list", "--disk", "--json"]):
        ours = run([sys.executable, "-m", "zephlin"], args)
        theirs = run([tool], args)
        assert note in ours[2].splitlines()
        # Other volumes of the machine may come and go between the runs:
        # the lines of this one are compared.
        assert [line for line in ours[2].splitlines() if "N\\xffO" in line] == \
            [line for line in theirs[2].splitlines() if "N\\xffO" in line]
    loop_volume.unmount()
    assert raw not in zephlin.volumes_not_utf8()
