# SPDX-License-Identifier: LGPL-2.1-or-later
"""The zephlin package as a host uses it: the simulated scene of the demo,
events in the host's thread, devices kept past their departure, exceptions
from the library's error codes, and a real loop-mounted iPod volume."""

import os
import time

import pytest

import zephlin
from conftest import data


def drain(watcher, seconds=0.5):
    out = []
    while True:
        event = watcher.get(timeout=seconds)
        if event is None:
            return out
        out.append(event)


def test_scene_events_reach_the_host_thread_in_order_and_devices_outlive_it():
    with zephlin.watch(demo=True) as watcher:
        watcher.play()
        present = zephlin.devices()
        assert sorted(d.kind for d in present) == ["dfu", "disk", "mobile", "mobile"]
        watcher.play(departures=True)
        events = drain(watcher)
        assert zephlin.devices() == []
    # Every event of a device in its order, the handle the same throughout.
    by_device = {}
    for e in events:
        by_device.setdefault(e.device, []).append(e.name)
    phone = next(d for d in by_device if d.name == "Demo iPhone")
    assert by_device[phone] == ["CONNECTING", "PAIRED", "ARRIVING", "CONNECTED", "DISCONNECTED", "REMOVING",
                                "REMOVED"]
    locked = next(d for d in by_device if d.name == "Locked iPhone")
    assert by_device[locked][:2] == ["CONNECTING", "PAIR_LOCKED"]
    dfu = next(d for d in by_device if d.kind == "dfu")
    assert by_device[dfu] == ["DFU_CONNECTED", "DFU_DISCONNECTED"]
    # Kept past the departure and past the stop: answers from what it told.
    assert not phone.present
    assert (phone.product_type, phone.generation, phone.generation_name) == ("iPhone7,2", 52, "iPhone 6")
    assert phone.value("ModelNumber") == "MG492" and phone.value("NoSuchKey") is None
    assert phone.values["DeviceName"] == "Demo iPhone"
    assert [a.display_name for a in phone.applications] == ["Field Notes", "Tide Radio"]
    assert phone.capabilities["iPhoneFamily"] and phone.media_kinds == list(range(13))
    with pytest.raises(zephlin.DeviceError):
        phone.rename("Another name")
    ipod = next(d for d in by_device if d.kind == "disk")
    assert ipod.description_source == "SysInfoExtended+SysInfo"
    assert (ipod.serial_number, ipod.model_number, ipod.generation_name) == ("8K8213DE9QZ", "MB147", "iPod classic")
    codecs = ipod.codecs
    assert codecs.family_id == 11 and codecs.audio["MP3"]["MaximumDataRate"] == 320
    assert 12 not in ipod.media_kinds and ipod.cover_formats
    with pytest.raises(zephlin.NotSupported):
        ipod.open_files()
    assert dfu.ecid == 0x1A2B3C4D5E6F and dfu.key == ""


def test_leaving_the_context_stops_detection():
    watcher = zephlin.watch(demo=True)
    with watcher:
        watcher.play()
    # Nothing more comes once closed; the devices still answer.
    events = drain(watcher, 0.1)
    assert watcher.get(timeout=0.1) is None
    assert {e.device.name for e in events} >= {"Demo iPhone", "Locked iPhone"}
    assert zephlin.devices() == []


def test_errors_and_offline_lookups():
    assert zephlin.version() == "1.0.9"
    cases = [
        (zephlin.generation_from_model_number, "MB147", 19),
        (zephlin.generation_from_model_number, "8513", 0),  # a first-generation iPod, not a miss
        (zephlin.generation_from_model_number, "ZZ999", None),
        (zephlin.generation_from_serial_number, "XY", None),
        (zephlin.generation_from_product_type, "iPhone7,2", 52),
        (zephlin.generation_from_product_type, "Watch1,1", None),
    ]
    for function, text, expected in cases:
        assert function(text) == expected, text
    assert zephlin.generation_name(19) == "iPod classic"
    assert zephlin.event_name(16) == "PAIR_FAILED_V7"
    error = zephlin.NotFound(-8)
    assert isinstance(error, zephlin.ZephlinError) and isinstance(error, LookupError) and error.code == -8


def test_description_of_a_volume_folder(tmp_path):
    volume = tmp_path / "IPOD"
    (volume / "iPod_Control" / "Device").mkdir(parents=True)
    (volume / "iPod_Control" / "Device" / "SysInfoExtended").write_bytes(
        data("sysinfo/classic_6g.SysInfoExtended.plist"))
    (volume / "iPod_Control" / "Device" / "SysInfo").mkdir()  # a folder where a file should be
    d = zephlin.read_description(str(volume), scsi=False)
    assert d.found and d.sources == "SysInfoExtended" and d.mount_point == str(volume)
    attempts = {a.source: a for a in d.attempts}
    assert attempts["SysInfo"].status == 2 and attempts["SysInfo"].status_text
    assert attempts["scsi"].status == 10  # not asked
    assert d.value("SerialNumber") and "<plist" in d.xml


def test_a_loop_mounted_ipod_arrives_is_described_and_leaves(loop_volume):
    prefix = loop_volume.folder
    with zephlin.watch(mobile=False) as watcher:
        path = loop_volume("NANO", {"iPod_Control/Device/SysInfoExtended": data(
            "sysinfo/nano_7g.SysInfoExtended.plist")})
        seen = []
        deadline = time.monotonic() + 30
        while len(seen) < 2 and time.monotonic() < deadline:
            e = watcher.get(timeout=1)
            if e and e.device.key.startswith(prefix):
                seen.append(e)
        assert [e.name for e in seen] == ["ARRIVING", "CONNECTED"]
        ipod = seen[0].device
        assert ipod.key == path and ipod.description_source == "SysInfoExtended"
        assert ipod.serial_number and ipod.generation > 0 and ipod.file_system
        loop_volume.unmount()
        while len(seen) < 4 and time.monotonic() < deadline:
            e = watcher.get(timeout=1)
            if e and e.device.key.startswith(prefix):
                seen.append(e)
        assert [e.name for e in seen[2:]] == ["REMOVING", "REMOVED"]
        assert not ipod.present and ipod.serial_number
