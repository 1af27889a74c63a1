# SPDX-License-Identifier: LGPL-2.1-or-later
"""A canned sysfs tree laid out as the kernel lays out /sys (as the C++
tests' SysfsTree does): device folders under devices/, each block device
linked from class/block/<name>, links relative as sysfs writes them; and a
mount namespace of the test's own in which a command reads it as /sys."""

import os
import subprocess


class SysfsTree:
    def __init__(self, folder):
        self.root = os.path.join(folder, "sys")
        os.makedirs(os.path.join(self.root, "devices"))
        os.makedirs(os.path.join(self.root, "class", "block"))

    def device(self, path):
        folder = os.path.join(self.root, "devices", path)
        os.makedirs(folder, exist_ok=True)
        return folder

    def attribute(self, path, name, contents):
        with open(os.path.join(self.device(path), name), "w") as f:
            f.write(contents + "\n")

    def link(self, at, target):
        os.makedirs(os.path.dirname(at), exist_ok=True)
        os.symlink(os.path.relpath(target, os.path.dirname(at)), at)

    def block_device(self, path, major, minor, partition):
        folder = self.device(path)
        name = os.path.basename(path)
        self.attribute(path, "dev", f"{major}:{minor}")
        self.attribute(path, "uevent", f"MAJOR={major}\nMINOR={minor}\nDEVNAME={name}\n"
                       f"DEVTYPE={'partition' if partition else 'disk'}")
        self.attribute(path, "partition" if partition else "removable", "1" if partition else "0")
        self.link(os.path.join(folder, "subsystem"), os.path.join(self.root, "class", "block"))
        self.link(os.path.join(self.root, "class", "block", name), folder)

    def usb_disk(self, port, vendor, product, disk, minor, partitions, serial=None):
        """A USB device with one mass-storage interface and the SCSI disk
        `disk` (8:minor) behind it, with `partitions` partitions."""
        usb = f"pci0000:00/0000:00:14.0/usb1/{port}"
        self.attribute(usb, "idVendor", vendor)
        self.attribute(usb, "idProduct", product)
        self.attribute(usb, "product", "iPod")
        if serial:
            self.attribute(usb, "serial", serial)
        interface = f"{usb}/{port}:1.0"
        self.attribute(interface, "bInterfaceClass", "08")
        scsi = f"{interface}/host6/target6:0:0/6:0:0:{minor // 16}"
        self.attribute(scsi, "scsi_level", "7")
        self.block_device(f"{scsi}/block/{disk}", 8, minor, False)
        self.link(os.path.join(self.device(f"{scsi}/block/{disk}"), "device"), self.device(scsi))
        for i in range(1, partitions + 1):
            self.block_device(f"{scsi}/block/{disk}/{disk}{i}", 8, minor + i, True)

    def node(self, name):
        """The folder of the tree's block device `name`."""
        return os.path.realpath(os.path.join(self.root, "class", "block", name))


def namespace_possible():
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0


def run_with_sysfs(tree, mounted, command, timeout=120):
    """Runs `command` in a mount namespace of its own, private, with `tree`
    bound over /sys; first a tmpfs is mounted at the folder mounted[1] and
    its device number given to the tree's block device mounted[0], standing
    for that device's mounted file system. Exit 97: the setup failed."""
    name, folder = mounted
    os.makedirs(folder, exist_ok=True)
    setup = ('mount -t tmpfs -o size=64k zephlin-pytest "$1" && printf "%s\\n" "$(mountpoint -d "$1")" > "$2/dev.next"'
             ' && mv "$2/dev.next" "$2/dev" && mount --bind "$3" /sys')
    script = "{ " + setup + "; } || exit 97\nshift 3\nexec \"$@\"\n"
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", folder,
                           tree.node(name), tree.root] + list(command),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
