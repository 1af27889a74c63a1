# SPDX-License-Identifier: LGPL-2.1-or-later
"""Shared fixtures of the Python package's tests: the build's zephlin tool
to compare with, the fixtures under tests/data, and a loop-mounted volume."""

import os
import shutil
import subprocess
import tempfile
import time

import pytest

DATA = os.environ.get("ZEPHLIN_TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("ZEPHLIN_TOOL")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("ZEPHLIN_TOOL does not name the build's zephlin tool")
    return path


def data(relative):
    with open(os.path.join(DATA, relative), "rb") as f:
        return f.read()


def _run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


@pytest.fixture
def loop_volume():
    """Mounts a small FAT image holding an iPod's description under
    /run/media (a folder of this test's own), as a disk-mode iPod shows up;
    gives a function that mounts it and the folder, and unmounts at the end."""
    if os.geteuid() != 0:
        pytest.skip("mounting a loop device needs root")
    with open("/proc/filesystems") as f:
        kernel = f.read().split()
    # FAT where the kernel has it, as iPods are formatted; else ext2.
    fs_type = "vfat" if "vfat" in kernel else "ext2" if "ext2" in kernel else ""
    if not fs_type or not shutil.which("mkfs." + fs_type):
        pytest.skip("neither FAT nor ext2 can be made and mounted here")
    folder = f"/run/media/zephlin-pytest-{os.getpid()}"
    work = tempfile.mkdtemp(prefix="zephlin-pytest-")
    image = os.path.join(work, "ipod.img")
    staging = os.path.join(work, "staging")
    mounted = []

    def mount(name, files, at=None):
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        out = (_run("mkfs.vfat", "-n", name[:11], image) if fs_type == "vfat"
               else _run("mkfs.ext2", "-q", "-F", "-L", name[:16], image))
        assert out.returncode == 0, out.stdout
        os.makedirs(staging, exist_ok=True)
        out = _run("mount", "-o", "loop", image, staging)
        if out.returncode != 0:
            pytest.skip("cannot mount a loop device here: " + out.stdout.strip())
        try:
            for relative, contents in files.items():
                path = os.path.join(staging, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(contents)
        finally:
            _run("umount", staging)
        # `at`: a path of the test's own to mount at (a link, say) instead.
        target = at or os.path.join(folder, name)
        if not at:
            os.makedirs(target, exist_ok=True)
        out = _run("mount", "-o", "loop", image, target)
        assert out.returncode == 0, out.stdout
        mounted.append(target)
        return target

    def unmount():
        # Others on the machine may be looking into the volume for a moment
        # (a scanner's probe, a listing): busy is tried again, and a volume
        # still held after that is detached, so that it is gone either way.
        while mounted:
            target = mounted.pop()
            for _ in range(50):
                if _run("umount", target).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                out = _run("umount", "-l", target)
                assert out.returncode == 0, out.stdout

    mount.unmount = unmount
    mount.folder = folder
    try:
        yield mount
    finally:
        unmount()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
