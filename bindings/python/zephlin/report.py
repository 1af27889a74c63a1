# SPDX-License-Identifier: LGPL-2.1-or-later
"""Everything the library says about one device, as `info` prints it (text
or JSON, the same as the zephlin tool's)."""

from __future__ import annotations

import base64
import datetime
import os
from typing import Any, Callable, Dict, List

from .cli import device_key, ecid_text, or_dash, readable_size, summary, table, yes_no
from .device import Device

PIXEL_FORMATS = {1: "2vuy", 2: "y420", 4: "L565", 6: "B565", 8: "L555", 12: "L555/order", 22: "jpeg"}
_PLIST_EPOCH = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)


def pixel_format_name(code: int) -> str:
    return PIXEL_FORMATS.get(code, str(code))


def _seconds(value: datetime.datetime) -> float:
    if value.tzinfo is None:
        value = value.replace(tzinfo=datetime.timezone.utc)
    return (value - _PLIST_EPOCH).total_seconds()


def _number(value: float) -> str:
    # QString::number(double): six significant digits, trailing zeros dropped.
    return f"{value:g}"


def plist_text(value: Any, depth: int = 0) -> str:
    """A value of a property list as one line: "Mono yes, Stereo yes, MaximumSampleRate 48000"."""
    if isinstance(value, dict):
        parts = ", ".join(f"{k} {plist_text(v, depth + 1)}" for k, v in value.items())
        return parts if depth == 0 else "{" + parts + "}"
    if isinstance(value, list):
        return "[" + ", ".join(plist_text(v, depth + 1) for v in value) + "]"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return _number(value)
    if isinstance(value, bytes):
        return base64.b64encode(value).decode()
    if isinstance(value, datetime.datetime):
        return str(int(_seconds(value)))
    return str(value)


def plist_json(value: Any) -> Any:
    if isinstance(value, dict):
        return {k: plist_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plist_json(v) for v in value]
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        # JSON numbers are doubles; integers beyond 2^53 keep their digits as text.
        return str(value) if value > 2 ** 53 else float(value)
    if isinstance(value, bytes):
        return base64.b64encode(value).decode()
    if isinstance(value, datetime.datetime):
        return _seconds(value)
    return value


def gather(d: Device, state: str) -> Dict[str, Any]:
    s = summary(d)
    r: Dict[str, Any] = {
        "kind": d.kind, "key": device_key(d), "state": state, "name": s["name"],
        "serialNumber": d.serial_number, "modelNumber": d.model_number, "firmware": d.firmware,
        "productType": d.product_type, "familyId": d.family_id, "color": d.color, "udid": d.udid,
        "mountPoint": d.key, "fileSystem": d.file_system, "ecid": d.ecid, "generation": d.generation,
        "generationName": d.generation_name, "feedback": d.feedback, "description": d.description_source,
        "capabilities": dict(d.capabilities, checksumType=d.checksum_type), "mediaKinds": d.media_kinds,
        "coverArtFormats": d.cover_formats, "photoFormats": d.photo_formats,
        "codecs": d.codecs if d.kind == "disk" else None, "storage": d.storage, "volume": None,
        "applications": d.applications, "applicationsCut": d.applications_cut,
        "arrivalFailure": d.arrival_failure,
    }
    codecs = r["codecs"]
    if codecs is not None and not (codecs.audio or codecs.video or codecs.family_id):
        r["codecs"] = None
    if d.kind == "disk":
        # A disk-mode device answers its capacity and free space from its
        # volume; whether that is mounted read-only is seen here.
        storage = r["storage"]
        if storage.total_kb > 0:
            r["volume"] = (int(storage.total_kb * 1024.0), int(storage.free_kb * 1024.0), _read_only(d.key))
    return r


def _read_only(path: str) -> bool:
    try:
        return bool(os.statvfs(path).f_flag & os.ST_RDONLY)
    except OSError:
        return False


def _format_flags(f) -> str:
    flags = [name for name, on in (("crop", f.crop), ("face album", f.face_album), ("separate file", f.separate_file),
                                   ("interlaced", f.interlaced), ("align rows", f.align_row_bytes)) if on]
    return ", ".join(flags) if flags else "-"


def _format_table(out: List[str], title: str, formats) -> None:
    out += ["", f"{title} ({len(formats)})"]
    if not formats:
        out.append("  none")
        return
    rows = [["ID", "SIZE", "PIXELS", "IMAGE BYTES", "FLAGS"]]
    for f in formats:
        size = "any" if f.width == 0 and f.height == 0 else f"{f.width}x{f.height}"
        rows.append([str(f.format_id), size, pixel_format_name(f.pixel_format),
                     str(f.image_size) if f.image_size else "-", _format_flags(f)])
    out += table(rows, "  ")


def _kilobytes(kb: float) -> str:
    return readable_size(int(kb * 1024.0))


def as_text(r: Dict[str, Any]) -> List[str]:
    out = [f"{r['name'] or r['key']} ({r['kind']} device)"]
    rows = [["key", or_dash(r["key"])], ["state", r["state"]], ["name", or_dash(r["name"])],
            ["generation", f"{r['generation']}  {or_dash(r['generationName'])}"],
            ["serial number", or_dash(r["serialNumber"])], ["model number", or_dash(r["modelNumber"])],
            ["product type", or_dash(r["productType"])], ["firmware", or_dash(r["firmware"])],
            ["family", or_dash(r["familyId"])], ["colour", or_dash(r["color"])], ["UDID", or_dash(r["udid"])],
            ["ECID", ecid_text(r["ecid"]) if r["ecid"] else "-"]]
    if r["kind"] == "disk":
        rows += [["file system", or_dash(r["fileSystem"])],
                 ["description", r["description"] or "none found"]]
    if (r["generation"] == 0 or not r["generationName"]) and r["feedback"]:
        rows.append(["not identified", r["feedback"]])
    if r["arrivalFailure"]:
        rows.append(["arrival", r["arrivalFailure"]])
    out += table(rows, "  ")

    c = r["capabilities"]
    out += ["", "Capabilities"]
    out += table([["iPhone family", yes_no(c["iPhoneFamily"]), "photos", yes_no(c["photo"])],
                  ["messages", yes_no(c["sms"]), "Wi-Fi syncing", yes_no(c["wifiSyncing"])],
                  ["AirTraffic", yes_no(c["airTraffic"]), "ATH device", yes_no(c["athDevice"])],
                  ["concent", yes_no(c["concent"]), "CDB", yes_no(c["cdb"])],
                  ["checksum type", str(c["checksumType"])]], "  ")
    kinds = " ".join(str(k) for k in r["mediaKinds"])
    out += ["", "Media kinds", "  " + (kinds or "none")]
    _format_table(out, "Cover-art formats", r["coverArtFormats"])
    _format_table(out, "Photo formats", r["photoFormats"])

    if r["kind"] == "disk":
        out.append("")
        codecs = r["codecs"]
        if codecs is None:
            out += ["Codecs", "  no codec description (the device gave no SysInfoExtended)"]
        else:
            out.append(f"Codecs (family {codecs.family_id})")
            rows = [["audio", k, plist_text(v)] for k, v in codecs.audio.items()]
            rows += [["video", k, plist_text(v)] for k, v in codecs.video.items()]
            out += table(rows, "  ")

    s = r["storage"]
    out += ["", "Storage"]
    if r["volume"] is not None:
        total, free, read_only = r["volume"]
        out.append(f"  volume  {readable_size(total)} total, {readable_size(free)} free"
                   + (", mounted read-only" if read_only else ""))
    # For a disk-mode device without asset metrics the total and free space
    # are its volume's (shown above) and no category is known.
    categories = any(v > 0 for v in (s.audio_kb, s.video_kb, s.photo_kb, s.book_kb, s.app_kb, s.data_kb,
                                     s.user_data_kb, s.logs_kb))
    if (categories if r["kind"] == "disk" else (s.total_kb > 0 or s.free_kb > 0)):
        out += table([["total", _kilobytes(s.total_kb), "free", _kilobytes(s.free_kb)],
                      ["audio", _kilobytes(s.audio_kb), "video", _kilobytes(s.video_kb)],
                      ["photos", _kilobytes(s.photo_kb), "books", _kilobytes(s.book_kb)],
                      ["apps", _kilobytes(s.app_kb), "data", _kilobytes(s.data_kb)],
                      ["user data", _kilobytes(s.user_data_kb), "logs", _kilobytes(s.logs_kb)]], "  ")
    else:
        out.append("  use per category: not reported (the device sent no asset metrics)")

    if r["kind"] == "mobile":
        apps = r["applications"]
        cut = ", the list was cut: the device has more" if r["applicationsCut"] else ""
        out += ["", f"Applications ({len(apps)}{cut})"]
        if apps:
            out += table([["BUNDLE IDENTIFIER", "NAME", "DISPLAY NAME", "CONTAINER"]]
                         + [[or_dash(a.bundle_identifier), or_dash(a.bundle_name), or_dash(a.display_name),
                             or_dash(a.container)] for a in apps], "  ")
    return out


def _format_json(f) -> Dict[str, Any]:
    return {"formatId": f.format_id, "width": f.width, "height": f.height, "pixelFormat": f.pixel_format,
            "pixelFormatName": pixel_format_name(f.pixel_format), "imageSize": f.image_size, "crop": bool(f.crop),
            "isFaceAlbum": bool(f.face_album), "separateFile": bool(f.separate_file), "quality": float(f.quality),
            "rotation": f.rotation, "bottomInset": f.bottom_inset, "leftInset": f.left_inset,
            "rightInset": f.right_inset, "topInset": f.top_inset, "backColor": f.back_color.hex(),
            "displayWidth": f.display_width, "interlaced": bool(f.interlaced),
            "alignRowBytes": bool(f.align_row_bytes), "colorAdjustment": f.color_adjustment, "gamma": f.gamma,
            "associatedFormat": f.associated_format, "rowBytesAlignment": f.row_bytes_alignment,
            "offsetAlignment": f.offset_alignment}


def as_json(r: Dict[str, Any]) -> Dict[str, Any]:
    o = {k: r[k] for k in ("kind", "key", "state", "name", "serialNumber", "modelNumber", "firmware", "productType",
                           "color", "udid", "mountPoint", "fileSystem", "generation", "generationName", "feedback",
                           "description", "capabilities", "mediaKinds", "applicationsCut",
                           "arrivalFailure")}
    try:
        o["familyId"] = float(int(r["familyId"].strip()))
    except ValueError:
        o["familyId"] = None
    o["ecid"] = ecid_text(r["ecid"]) if r["ecid"] else ""
    o["coverArtFormats"] = [_format_json(f) for f in r["coverArtFormats"]]
    o["photoFormats"] = [_format_json(f) for f in r["photoFormats"]]
    codecs = r["codecs"]
    o["codecs"] = None if codecs is None else {"familyId": float(codecs.family_id), "audio": plist_json(codecs.audio),
                                               "video": plist_json(codecs.video)}
    s = r["storage"]
    volume = None
    if r["volume"] is not None:
        total, free, read_only = r["volume"]
        volume = {"totalBytes": float(total), "freeBytes": float(free), "readOnly": read_only}
    o["storage"] = {"volume": volume,
                    "usedKB": {"app": s.app_kb, "data": s.data_kb, "userData": s.user_data_kb, "logs": s.logs_kb,
                               "audio": s.audio_kb, "video": s.video_kb, "photo": s.photo_kb, "book": s.book_kb,
                               "total": s.total_kb, "free": s.free_kb}}
    o["applications"] = [{"bundleIdentifier": a.bundle_identifier, "bundleName": a.bundle_name,
                          "displayName": a.display_name, "container": a.container} for a in r["applications"]]
    return o


def advise(report: Dict[str, Any], say: Callable[[str], None]) -> bool:
    """Says what keeps the device from being described in full; False when
    nothing does. What the library says ended the arrival short comes
    before the state's general advice."""
    state = report["state"]
    advice = {
        "locked": "the device is locked with a passcode: unlock it, answer 'Trust' on its screen, then run again",
        "not-paired": "the device is not paired with this computer: unlock it and answer 'Trust' on its screen",
        "connect-error": "the device could not be connected: unplug it, plug it in again and run again",
        "open-failed": "the library could not open the device",
    }.get(state)
    if state != "locked" and report["arrivalFailure"]:
        advice = report["arrivalFailure"]
    if advice:
        say(advice)
    partial = advice is not None
    if report["applicationsCut"]:
        say(f"the device's application list was cut after {len(report['applications'])} applications: "
            "it has more than the library lists")
        partial = True
    return partial
