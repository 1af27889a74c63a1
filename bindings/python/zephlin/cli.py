# SPDX-License-Identifier: LGPL-2.1-or-later
"""`python3 -m zephlin list|watch|info|lookup`: what the zephlin tool
prints, text or JSON (one object per line), through the Python package."""

from __future__ import annotations

import base64
import datetime
import json
import os
import signal
import sys
import threading
import time
from typing import Any, Dict, List, Optional, Sequence

from . import events as ev
from .advice import mount_advice
from .device import Device
from .errors import ZephlinError
from .lookup import (generation_from_model_number, generation_from_product_type, generation_from_serial_number,
                     generation_name)
from .unmounted import UnmountedChange, UnmountedIPod, unmounted_ipods, watch_unmounted
from .volume_paths import volumes_not_utf8

SCENE_PAUSE = 0.4  # between the moves of the demo scene, so a reader can follow it
UDID_WAIT = 10.0   # how long a named mobile device may take to arrive without --wait

USAGE = """usage: python3 -m zephlin COMMAND [OPTIONS]
  watch   [--disk] [--mobile] [--json] [--demo]
  list    [--disk] [--mobile] [--json] [--wait SECONDS] [--demo]
  info    (--volume PATH | --udid ID) [--json] [--wait SECONDS] [--demo]
  lookup  (--model TEXT | --serial TEXT | --product-type TEXT) [--json]
common options: -q (no notes), -h (this help)
"""


class UsageError(Exception):
    pass


class Options:
    def __init__(self) -> None:
        self.command = ""
        self.json = False
        self.demo = False
        self.quiet = False
        self.wait: Optional[float] = None
        self.disk = True
        self.mobile = True
        self.volume = ""
        self.udid = ""
        self.lookup_kind = ""
        self.lookup_text = ""


def parse(argv: Sequence[str]) -> Options:
    o = Options()
    asked_disk = asked_mobile = False
    args = list(argv)
    i = 0
    valued = {"--wait", "--volume", "--udid", "--model", "--serial", "--product-type"}
    while i < len(args):
        arg = args[i]
        value = None
        if arg.startswith("--") and "=" in arg:
            arg, value = arg.split("=", 1)
        if arg in valued and value is None:
            i += 1
            if i >= len(args):
                raise UsageError(f"{arg} needs a value")
            value = args[i]
        if arg in ("watch", "list", "info", "lookup") and not o.command:
            o.command = arg
        elif arg in ("-h", "--help"):
            o.command = "help"
        elif arg == "--json":
            o.json = True
        elif arg == "--demo":
            o.demo = True
        elif arg in ("-q", "--quiet"):
            o.quiet = True
        elif arg in ("-v", "-vv", "--verbose"):
            pass
        elif arg == "--disk":
            asked_disk = True
        elif arg == "--mobile":
            asked_mobile = True
        elif arg == "--wait":
            try:
                o.wait = float(value)
            except ValueError:
                raise UsageError(f"--wait takes a number of seconds, not '{value}'")
            if not 0 <= o.wait <= 3600:
                raise UsageError("--wait takes 0 to 3600 seconds")
        elif arg == "--volume":
            o.volume = value
        elif arg == "--udid":
            o.udid = value
        elif arg in ("--model", "--serial", "--product-type"):
            if o.lookup_kind:
                raise UsageError("lookup takes one of --model, --serial and --product-type")
            o.lookup_kind = arg[2:]
            o.lookup_text = value
        else:
            raise UsageError(f"unknown option or command '{arg}'")
        i += 1
    if asked_disk or asked_mobile:
        o.disk, o.mobile = asked_disk, asked_mobile
    if not o.command:
        raise UsageError("no command given")
    if o.command == "lookup" and not o.lookup_kind:
        raise UsageError("lookup needs --model, --serial or --product-type")
    if o.command == "info" and not o.demo and bool(o.volume) == bool(o.udid):
        raise UsageError("info needs --volume or --udid")
    return o


# ---------------------------------------------------------------- output

_out_lock = threading.Lock()
_quiet = False


def escape_controls(text: str) -> str:
    """Every control character (C0, DEL, C1) as \\xNN, so that names from
    devices cannot move the cursor or break lines."""
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in text)


def print_lines(lines: Sequence[str]) -> None:
    data = "".join(escape_controls(line) + "\n" for line in lines)
    with _out_lock:
        try:
            sys.stdout.write(data)
            sys.stdout.flush()
        except BrokenPipeError:
            pass


def print_error(text: str) -> None:
    sys.stderr.write("zephlin: " + escape_controls(text) + "\n")
    sys.stderr.flush()


def print_note(text: str) -> None:
    if not _quiet:
        print_error(text)


def print_advice(text: str, commands: Sequence[str]) -> None:
    """A note, then each command on its own line after four spaces."""
    if not _quiet:
        sys.stderr.write("zephlin: " + escape_controls(text) + "\n" + "".join(f"    {c}\n" for c in commands))
        sys.stderr.flush()


def _json_value(value: Any) -> Any:
    # Qt writes a double that holds a whole number as an integer.
    if isinstance(value, float) and value.is_integer() and abs(value) < 2 ** 53:
        return int(value)
    if isinstance(value, dict):
        return {k: _json_value(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_json_value(v) for v in value]
    return value


def print_json(obj: Dict[str, Any]) -> None:
    # As QJsonDocument writes a QJsonObject: keys sorted, compact, UTF-8.
    print_lines([json.dumps(_json_value(obj), sort_keys=True, separators=(",", ":"), ensure_ascii=False)])


def table(rows: Sequence[Sequence[str]], indent: str = "") -> List[str]:
    """Columns as wide as their widest cell, two spaces apart; the last column unpadded."""
    widths: List[int] = []
    for row in rows:
        for i, cell in enumerate(row):
            if i >= len(widths):
                widths.append(0)
            widths[i] = max(widths[i], len(cell))
    lines = []
    for row in rows:
        line = indent
        for i, cell in enumerate(row):
            line += cell if i == len(row) - 1 else cell.ljust(widths[i]) + "  "
        lines.append(line.rstrip(" "))
    return lines


def readable_size(size: int) -> str:
    """Powers of 1000, as drives are sold: "74.4 GB", "512 MB", "0 B"."""
    units = ("B", "kB", "MB", "GB", "TB", "PB")
    value = float(size)
    unit = 0
    while value >= 1000.0 and unit < 5:
        value /= 1000.0
        unit += 1
    if unit == 0:
        return f"{size} B"
    precision = 2 if value < 10 else 1 if value < 100 else 0
    return f"{value:.{precision}f} {units[unit]}"


def or_dash(text: str) -> str:
    return text if text else "-"


def yes_no(value: bool) -> str:
    return "yes" if value else "no"


# ---------------------------------------------------------------- devices

ADDED = (ev.CONNECTED, ev.DFU_CONNECTED, ev.RECOVERY_CONNECTED)
ENDS_ARRIVAL = (ev.CONNECTED, ev.OPEN_FAILED, ev.PAIR_FAILED, ev.PAIR_LOCKED, ev.PAIR_FAILED_V7, ev.CONNECT_ERROR,
                ev.DFU_CONNECTED, ev.RECOVERY_CONNECTED)


def state_name(last_event: int) -> str:
    return {ev.CONNECTED: "connected", ev.OPEN_FAILED: "open-failed", ev.PAIR_LOCKED: "locked",
            ev.PAIR_FAILED: "not-paired", ev.PAIR_FAILED_V7: "not-paired", ev.CONNECT_ERROR: "connect-error",
            ev.DFU_CONNECTED: "dfu", ev.RECOVERY_CONNECTED: "recovery", ev.REMOVING: "leaving",
            ev.REMOVED: "leaving", ev.DISCONNECTED: "leaving", ev.DFU_DISCONNECTED: "leaving",
            ev.RECOVERY_DISCONNECTED: "leaving"}.get(last_event, "connecting")


def ecid_text(ecid: int) -> str:
    return "0x" + format(ecid, "X")


def device_key(d: Device) -> str:
    key = d.key
    if d.kind in ("recovery", "dfu") and not key:
        return "ecid:" + ecid_text(d.ecid)
    return key


def summary(d: Device) -> Dict[str, Any]:
    s = {"kind": d.kind, "key": device_key(d), "name": d.name, "generation": d.generation,
         "generationName": d.generation_name, "productType": d.product_type, "modelNumber": d.model_number,
         "firmware": d.firmware}
    if d.kind in ("recovery", "dfu"):
        s["ecid"] = ecid_text(d.ecid)
    return s


def summary_json(s: Dict[str, Any]) -> Dict[str, Any]:
    return {k: v for k, v in s.items() if k not in ("kind", "key")}


def summary_text(s: Dict[str, Any]) -> str:
    if s["kind"] in ("recovery", "dfu"):
        mode = "device in DFU mode" if s["kind"] == "dfu" else "device in recovery mode"
        return f"{mode}, ECID {s['ecid']}"
    parts = [s["name"] or "(no name)"]
    kind = s["productType"] or s["modelNumber"]
    generation = s["generationName"] or "generation not identified"
    if kind:
        generation += f" ({kind})"
    parts.append(generation)
    if s["firmware"]:
        parts.append("firmware " + s["firmware"])
    return ", ".join(parts)


def shown(options: Options, kind: str) -> bool:
    return options.disk if kind == "disk" else options.mobile


class Session:
    """The detection of one command, with the devices it settled on."""

    def __init__(self, options: Options, on_event=None) -> None:
        self.options = options
        self.on_event = on_event
        self.settled: set = set()
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        disk = options.disk or options.demo
        mobile = options.mobile or options.demo
        if options.command == "info" and not options.demo:
            disk, mobile = False, bool(options.udid)
        self.watcher = ev.Watcher(disk=disk, mobile=mobile, describe=True, demo=options.demo)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self) -> None:
        for event in self.watcher:
            with self._lock:
                if event.code in ENDS_ARRIVAL:
                    self.settled.add(event.device)
                self._changed.notify_all()
            if self.on_event:
                self.on_event(event)

    def present(self) -> List[Device]:
        return self.watcher.devices()

    def all_settled(self) -> bool:
        with self._lock:
            return all(d in self.settled for d in self.present())

    def wait(self, seconds: float, until=None) -> None:
        deadline = time.monotonic() + seconds
        with self._lock:
            while True:
                if until is not None:
                    self._lock.release()
                    try:
                        met = until()
                    finally:
                        self._lock.acquire()
                    if met:
                        return
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self._changed.wait(min(left, 0.05))

    def play(self, departures: bool, pause: float, narrate: bool) -> None:
        self.watcher.play(departures=departures, pause=pause,
                          narrate=(lambda what: print_note("-- " + what)) if narrate else None)

    def finish(self) -> None:
        self.watcher.close()
        self._thread.join()


# ---------------------------------------------------------------- commands

def run_lookup(o: Options) -> int:
    if o.lookup_kind == "model":
        label, generation = "model number", generation_from_model_number(o.lookup_text)
    elif o.lookup_kind == "serial":
        label, generation = "serial number", generation_from_serial_number(o.lookup_text)
    else:
        label, generation = "product type", generation_from_product_type(o.lookup_text)
    identified = generation is not None
    name = generation_name(generation) if identified else ""
    if o.json:
        print_json({"type": "lookup", "query": o.lookup_kind, "text": o.lookup_text, "identified": identified,
                    "generation": generation if identified else 0, "generationName": name})
    else:
        print_lines(table([[label, o.lookup_text],
                           ["generation", f"{generation}  {name}" if identified else "not identified"]]))
    if identified:
        return 0
    message = f"no generation is known for {label} '{o.lookup_text}'"
    if o.lookup_kind == "serial":
        message += (" (the serial table answers the same for an unknown suffix and for a first-generation iPod; "
                    "try its model number)")
    print_error(message)
    return 1


def utc_text(time: datetime.datetime) -> str:
    """As Qt writes a time in UTC with milliseconds: "2027-01-02T20:13:32.123Z"."""
    return (time.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.")
            + f"{time.microsecond // 1000:03d}Z")


def clock_text(time: datetime.datetime) -> str:
    """"20:13:32.123", local time."""
    return f"{time.strftime('%H:%M:%S')}.{time.microsecond // 1000:03d}"


def event_lines(o: Options, event: ev.Event) -> None:
    d = event.device
    if not shown(o, d.kind):
        return
    key = device_key(d)
    added = event.code in ADDED
    if o.json:
        obj = {"type": "event", "time": utc_text(event.time), "event": event.name, "code": event.code, "kind": d.kind, "key": key}
        if added:
            obj["device"] = summary_json(summary(d))
        print_json(obj)
        return
    lines = [f"{clock_text(event.time)}  {event.name.ljust(21)}  {d.kind.ljust(8)}  {key}"]
    if added:
        lines.append(" " * 14 + summary_text(summary(d)))
    print_lines(lines)


# ---------------------------------------------------------------- iPods plugged in, not mounted

NOT_MOUNTED = "plugged in, not mounted"
NOT_MOUNTED_JSON = "not-mounted"


def usb_ids(ipod: UnmountedIPod) -> str:
    return f"USB 05ac:{ipod.product_id:04x}"


def not_mounted_row(ipod: UnmountedIPod) -> List[str]:
    return ["disk", NOT_MOUNTED, or_dash(ipod.product_name), "-", usb_ids(ipod), "-", ipod.disk]


def not_mounted_json(ipod: UnmountedIPod) -> Dict[str, Any]:
    return {"type": "device", "kind": "disk", "key": ipod.disk, "state": NOT_MOUNTED_JSON, "name": ipod.product_name,
            "generation": 0, "generationName": "", "productType": "", "modelNumber": "", "firmware": "",
            "partitions": list(ipod.partitions), "usbProductId": ipod.product_id, "serialNumber": ipod.serial_number}


def advise_mounting(ipod: UnmountedIPod) -> None:
    print_advice(*mount_advice(ipod.disk, ipod.mount_node))


def not_mounted_lines(o: Options, change: UnmountedChange) -> None:
    ipod = change.ipod
    if o.json:
        print_json({"type": "not-mounted", "time": utc_text(change.time), "change": change.name, "kind": "disk",
                    "key": ipod.disk, "partitions": list(ipod.partitions), "usbProductId": ipod.product_id,
                    "serialNumber": ipod.serial_number})
    else:
        state = NOT_MOUNTED if change.appeared else "unplugged or mounted"
        print_lines([f"{clock_text(change.time)}  {state.ljust(21)}  {'disk'.ljust(8)}  {ipod.disk}"])
    if change.appeared:
        advise_mounting(ipod)


class NotUtf8Volumes:
    """Tells each volume mounted at a path that is not UTF-8 once, as a
    note with the path's bytes as \\xNN; later calls tell only new ones."""

    def __init__(self) -> None:
        self._told: set = set()

    def tell(self) -> None:
        for path in volumes_not_utf8():
            if path not in self._told:
                self._told.add(path)
                print_note("the volume mounted at " + path.decode("utf-8", "backslashreplace") +
                           " is not watched: its path is not UTF-8, and the library names volumes by their paths"
                           " as text. Mount it at a folder whose name is UTF-8.")


class NotMountedWatch:
    """While open, prints each iPod plugged in but not mounted that appears
    or leaves, as watch prints events, from a thread of its own."""

    def __init__(self, o: Options) -> None:
        self._watcher = watch_unmounted()
        self._thread = threading.Thread(target=self._pump, args=(o,), daemon=True)
        self._thread.start()

    def _pump(self, o: Options) -> None:
        for change in self._watcher:
            not_mounted_lines(o, change)

    def close(self) -> None:
        self._watcher.close()
        self._thread.join()


def run_watch(o: Options) -> int:
    stop = threading.Event()
    session = Session(o, on_event=lambda e: event_lines(o, e))
    not_mounted: Optional[NotMountedWatch] = None
    status = 0
    try:
        if o.demo:
            try:
                session.play(False, SCENE_PAUSE, True)
                session.play(True, SCENE_PAUSE, True)
            except ZephlinError:
                print_error("the demo scene did not play through; run with -v to see the library's log")
                status = 1
        else:
            # iPods plugged in but not mounted, heard of apart from the
            # devices' events, while watching disk-mode iPods.
            if o.disk:
                not_mounted = NotMountedWatch(o)
            what = "disk-mode iPods" if not o.mobile else "mobile devices" if not o.disk else "devices"
            print_note(f"watching for {what}; press Ctrl-C to stop")
            signal.signal(signal.SIGTERM, lambda *_: stop.set())
            # Volumes the library cannot announce, looked for again each
            # second (the library reads its list again only when the mount
            # table changed).
            not_utf8 = NotUtf8Volumes()
            try:
                while True:
                    if o.disk:
                        not_utf8.tell()
                    if stop.wait(1.0):
                        break
            except KeyboardInterrupt:
                pass
    finally:
        if not_mounted:
            not_mounted.close()
        session.finish()
    return status


def run_list(o: Options) -> int:
    session = Session(o)
    try:
        if o.demo:
            session.play(False, 0, False)
        elif o.wait is not None:
            session.wait(o.wait)
        elif not o.mobile:
            session.wait(0.3)
        else:
            session.wait(0.5)
            session.wait(2.5, until=session.all_settled)
        rows = [(state_name(d.last_event), summary(d)) for d in session.present() if shown(o, d.kind)]
    finally:
        session.finish()
    # iPods plugged in whose volumes are not mounted are no devices of the
    # detection; the library lists them apart.
    unmounted = unmounted_ipods() if o.disk and not o.demo else []
    if o.disk and not o.demo:
        NotUtf8Volumes().tell()
    if o.json:
        for state, s in rows:
            obj = summary_json(s)
            obj.update({"type": "device", "kind": s["kind"], "key": s["key"], "state": state})
            print_json(obj)
        for ipod in unmounted:
            print_json(not_mounted_json(ipod))
    elif not rows and not unmounted:
        print_note("no devices found")
    else:
        cells = [["KIND", "STATE", "NAME", "GENERATION", "TYPE/MODEL", "FIRMWARE", "KEY"]]
        for state, s in rows:
            recovery = s["kind"] in ("recovery", "dfu")
            cells.append([s["kind"], state, or_dash(s["name"]), or_dash(s["generationName"]),
                          "ECID " + s["ecid"] if recovery else or_dash(s["productType"] or s["modelNumber"]),
                          or_dash(s["firmware"]), s["key"]])
        cells.extend(not_mounted_row(ipod) for ipod in unmounted)
        print_lines(table(cells))
    for ipod in unmounted:
        advise_mounting(ipod)
    return 0


def checked_volume(given: str) -> str:
    if not os.path.exists(given):
        print_error(f"{given} does not exist; give the folder the iPod is mounted at")
        return ""
    if not os.path.isdir(given):
        print_error(f"{given} is not a folder; give the folder the iPod is mounted at")
        return ""
    path = os.path.realpath(given)
    if not os.access(path, os.R_OK | os.X_OK):
        print_error(f"cannot look into {path}: {os.strerror(13)}")
        return ""
    if not os.path.exists(os.path.join(path, "iPod_Control")):
        print_error(f"{path} is not an iPod volume: it has no iPod_Control at its top")
        return ""
    return path


def _matches(d: Device, o: Options, volume: str) -> bool:
    if volume:
        return d.kind == "disk" and d.key == volume
    wanted = o.udid.lower()
    if device_key(d).lower() == wanted:
        return True
    udid = d.udid
    if udid and (udid.lower() == wanted or udid.replace("-", "").lower() == wanted.replace("-", "")):
        return True
    if d.kind in ("recovery", "dfu"):
        text = wanted[5:] if wanted.startswith("ecid:") else wanted
        try:
            value = int(text[2:], 16) if text.startswith("0x") else int(text, 10)
        except ValueError:
            return False
        return value == d.ecid
    return False


def run_info(o: Options) -> int:
    from . import report
    volume = ""
    if o.volume and not o.demo:
        volume = checked_volume(o.volume)
        if not volume:
            return 1
    session = Session(o)
    held = None
    try:
        if o.demo:
            try:
                session.play(False, 0, False)
            except ZephlinError:
                print_error("the demo scene did not come together; run with -v to see the library's log")
                return 1
            if o.volume:
                volume = os.path.normpath(o.volume)
            elif not o.udid:
                volume = session.watcher.demo_volume
            wait = 0.0
        elif volume:
            session.watcher.add_volume(volume)
            wait = 0.0
        else:
            wait = o.wait if o.wait is not None else UDID_WAIT

        def found() -> Optional[Device]:
            for d in session.present():
                if d in session.settled and _matches(d, o, volume):
                    return d
            return None

        session.wait(wait, until=lambda: found() is not None)
        # Events of an added volume were delivered on this thread: let the
        # pump take them in.
        session.wait(1.0, until=lambda: found() is not None)
        held = found()
        result = report.gather(held, state_name(held.last_event)) if held else None
    finally:
        session.finish()
    if result is None:
        if volume:
            print_error(f"no iPod was found at {volume}")
        else:
            print_error(f"no device {o.udid} arrived; check that it is plugged in and unlocked, or give a longer --wait")
        return 1
    if o.json:
        obj = report.as_json(result)
        obj["type"] = "info"
        print_json(obj)
    else:
        print_lines(report.as_text(result))
    return 1 if report.advise(result, print_error) else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    global _quiet
    try:
        options = parse(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        print_error(str(error))
        sys.stderr.write(USAGE)
        return 2
    _quiet = options.quiet
    if options.command == "help":
        sys.stdout.write(USAGE)
        return 0
    run = {"lookup": run_lookup, "watch": run_watch, "list": run_list, "info": run_info}[options.command]
    try:
        return run(options)
    except ZephlinError as error:
        print_error(str(error))
        return 1
