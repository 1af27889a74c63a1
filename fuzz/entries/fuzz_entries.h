// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Entry functions shared by the fuzz targets and by the regression test that
// replays kept inputs. Each one feeds arbitrary bytes to one place where the
// library reads outside input, then checks what the library answered. It
// returns true when every check held; a crash, a leak or a sanitizer report
// is a finding as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzentry {

// IPod::setAssetMetrics on the bytes as a message.
bool assetMetrics(const uint8_t* data, size_t size);
// sysinfo_extended_parse_from_xml on the bytes as a text.
bool sysinfoExtended(const uint8_t* data, size_t size);
// GetFirstKeyValue on the bytes as a text.
bool firstKeyValue(const uint8_t* data, size_t size);
// The value-tree converters, the flattening one included, on the bytes read
// as a property list (binary or XML).
bool valueTree(const uint8_t* data, size_t size);
// setFormate, IPod::buildFmts and the two artwork getters on a tree the
// bytes describe.
bool artworkFormats(const uint8_t* data, size_t size);
// loadIPhoneInfo, the settings readers and getplistfromDevice on lockdown
// domains and Browse replies the bytes describe, through the simulated
// backend.
bool lockdown(const uint8_t* data, size_t size);
// The SCSI device-information query on INQUIRY pages the bytes describe,
// through the transport seam.
bool scsiPages(const uint8_t* data, size_t size);
// The file helpers on file-information pairs, paths and contents the bytes
// describe, through the simulated backend.
bool fileHelpers(const uint8_t* data, size_t size);
// The device channel's framing on the bytes as a stream of framed messages,
// then the lockdown and Browse readers on the messages that passed.
bool deviceChannel(const uint8_t* data, size_t size);
// The lockdown client's readers of replies on the bytes as one reply's body,
// decoded by the gate as the device channel decodes it.
bool lockdownReply(const uint8_t* data, size_t size);
// The pair-record parse (the gate, then libplist) on the bytes as a record.
bool pairRecord(const uint8_t* data, size_t size);
// The disk-mode description reader on a volume holding the SysInfoExtended
// and SysInfo files the bytes describe, and the device it describes.
bool diskDescription(const uint8_t* data, size_t size);
// The plain reader of description lists on the bytes as a description
// text, against libplist's reading and parseDictionary's conversion.
bool plainList(const uint8_t* data, size_t size);
// The device watch's reading of usbmuxd's packets on the bytes as what a
// Listen connection receives.
bool muxMessages(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the fuzz target's and its corpus folders' name
  bool (*run)(const uint8_t* data, size_t size);
};

// Every entry, in a fixed order.
const std::vector<Target>& targets();

// Makes the library quiet (no log output) for the whole process.
void quietLibrary();

// What the last entry that returned false found wrong (on this thread).
const char* lastFailure();

// Records `what` as the failure unless `holds`; gives `holds`. Entries use it
// for every check so a failed run names the check.
bool expect(bool holds, const char* what);
// Starts a run: forgets the last failure.
void beginRun();

}  // namespace fuzzentry
