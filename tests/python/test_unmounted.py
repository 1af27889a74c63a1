# SPDX-License-Identifier: LGPL-2.1-or-later
"""iPods plugged in but not mounted, through the package and through
`python3 -m zephlin`, on a canned sysfs tree bound over /sys in a mount
namespace of the test's own: an iPod classic with nothing mounted, an iPod
nano whose partition is mounted (a tmpfs stands for its file system) and
another vendor's USB disk. Device numbers far from the machine's disks."""

import json
import re
import sys

import pytest

from sysfs_tree import SysfsTree, namespace_possible, run_with_sysfs

# Run in the namespace: lists, then watches while the classic's partition is
# mounted (it takes the spare tmpfs's device number) and the nano's file
# system unmounted, then stops; prints what it saw as JSON.
LIBRARY_RUN = r"""
import json, os, subprocess, sys
import zephlin
nano_fs, classic_partition, spare_fs = sys.argv[1:4]
def record(ipod):
    return {"disk": ipod.disk, "partitions": list(ipod.partitions), "productId": ipod.product_id,
            "serial": ipod.serial_number, "product": ipod.product_name, "usb": ipod.usb_device,
            "mountNode": ipod.mount_node}
seen = {"listed": [record(i) for i in zephlin.unmounted_ipods()], "changes": []}
os.makedirs(spare_fs, exist_ok=True)
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "zephlin-pytest", spare_fs], check=True)
with zephlin.watch_unmounted() as changes:
    first = changes.get(30)
    seen["changes"].append([first.name, first.ipod.disk] if first else None)
    devno = subprocess.run(["mountpoint", "-d", spare_fs], stdout=subprocess.PIPE, text=True).stdout
    with open(classic_partition + "/dev.next", "w") as f:
        f.write(devno)
    os.rename(classic_partition + "/dev.next", classic_partition + "/dev")
    subprocess.run(["umount", nano_fs], check=True)
    for _ in range(2):
        change = changes.get(30)
        seen["changes"].append([change.name, change.ipod.disk, len(change.ipod.partitions)] if change else None)
seen["afterClose"] = changes.get(0.1) is None
print(json.dumps(seen))
"""


@pytest.fixture
def canned(tmp_path):
    if not namespace_possible():
        pytest.skip("cannot make a mount namespace (unshare --mount)")
    tree = SysfsTree(str(tmp_path / "canned"))
    tree.usb_disk("1-1", "05ac", "1261", "sdn", 208, 2, serial="000A27001B2C3D4E")  # nothing mounted
    tree.usb_disk("1-2", "05ac", "1263", "sdo", 224, 1)  # its partition mounted
    tree.usb_disk("1-3", "0781", "5567", "sdp", 240, 1)  # another vendor's
    nano_fs = str(tmp_path / "nano")

    def run(command, timeout=120):
        done = run_with_sysfs(tree, ("sdo1", nano_fs), command, timeout)
        if done.returncode == 97:
            pytest.skip("the canned /sys could not be set up: " + done.stderr)
        return done

    run.tree = tree
    run.nano_fs = nano_fs
    run.spare_fs = str(tmp_path / "spare")
    return run


def test_lists_the_unmounted_ipod_and_hears_it_leave_and_the_other_appear(canned):
    done = canned([sys.executable, "-c", LIBRARY_RUN, canned.nano_fs, canned.tree.node("sdn2"), canned.spare_fs])
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert len(seen["listed"]) == 1
    listed = seen["listed"][0]
    assert listed["usb"].endswith("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1")
    del listed["usb"]
    assert listed == {"disk": "/dev/sdn", "partitions": ["/dev/sdn1", "/dev/sdn2"], "productId": 0x1261,
                      "serial": "000A27001B2C3D4E", "product": "iPod", "mountNode": "/dev/sdn2"}
    # First what was unmounted at the start, then both changes of one pass.
    assert seen["changes"][0] == ["appeared", "/dev/sdn"]
    assert sorted(map(tuple, seen["changes"][1:])) == [("appeared", "/dev/sdo", 1), ("left", "/dev/sdn", 2)]
    assert seen["afterClose"]


def not_mounted_lines(text):
    return [" ".join(line.split()) for line in text.splitlines() if "plugged in, not mounted" in line]


ADVICE = ("zephlin: the iPod /dev/sdn is plugged in but not mounted, so it cannot be read. Mount it (its file "
          "system is usually on its last partition):\n    udisksctl mount -b /dev/sdn2\n")


def test_list_shows_it_as_the_tool_does(canned, tool):
    ours = canned([sys.executable, "-m", "zephlin", "list", "--disk"])
    theirs = canned([tool, "list", "--disk"])
    assert ours.returncode == theirs.returncode == 0, ours.stderr + theirs.stderr
    assert not_mounted_lines(ours.stdout) == ["disk plugged in, not mounted iPod - USB 05ac:1261 - /dev/sdn"]
    assert not_mounted_lines(ours.stdout) == not_mounted_lines(theirs.stdout)
    assert ADVICE in ours.stderr and ADVICE in theirs.stderr
    assert "sdo" not in ours.stdout and "sdp" not in ours.stdout

    ours = canned([sys.executable, "-m", "zephlin", "list", "--disk", "--json", "-q"])
    theirs = canned([tool, "list", "--disk", "--json", "-q"])
    assert ours.returncode == theirs.returncode == 0, ours.stderr + theirs.stderr
    assert ours.stderr == ""
    pick = lambda out: [line for line in out.splitlines() if '"state":"not-mounted"' in line]
    assert len(pick(ours.stdout)) == 1 and pick(ours.stdout) == pick(theirs.stdout)
    assert json.loads(pick(ours.stdout)[0])["partitions"] == ["/dev/sdn1", "/dev/sdn2"]


@pytest.mark.parametrize("json_mode", [True, False], ids=["json", "text"])
def test_watch_reports_it_as_the_tool_does(canned, tool, json_mode):
    def watch(command):
        args = ["watch", "--disk"] + (["--json"] if json_mode else [])
        done = canned(["timeout", "--preserve-status", "-s", "INT", "4"] + command + args)
        assert done.returncode == 0, done.stderr
        mark = '"type":"not-mounted"' if json_mode else "plugged in, not mounted"
        masked = re.sub(r'"time":"[^"]*"', '"time":"T"', re.sub(r"^\d\d:\d\d:\d\d\.\d\d\d", "T", done.stdout,
                                                                  flags=re.M))
        lines = [line for line in masked.splitlines() if mark in line]
        return lines, done.stderr

    ours, our_notes = watch([sys.executable, "-m", "zephlin"])
    theirs, their_notes = watch([tool])
    assert len(ours) == 1 and "/dev/sdn" in ours[0]
    if json_mode:
        assert json.loads(ours[0])["change"] == "appeared"
    assert ours == theirs
    assert ADVICE in our_notes and ADVICE in their_notes
