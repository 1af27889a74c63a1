// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The gate every property list from outside the process passes before
// libplist reads it: files on volumes, SCSI pages, the device channel,
// asset-metrics messages from the host, pair records and usbmuxd's
// messages. libplist 2.2 copies a shared object of a binary list afresh for
// every reference, parses, copies and frees trees recursively, and compares
// every binary node with each container above it; so a list of a few
// hundred bytes can describe billions of nodes, and one nested hundreds of
// thousands deep exhausts the stack. The gate checks size, nesting and (for
// binary lists) the expanded node count in one pass linear in the input, and
// refuses what exceeds the limits below. A refusal logs one line (tag
// "zephlin", level 1) that says why; to the caller it reads as a list that
// does not parse. A caller that needs a few values of a binary list and no
// tree reads it in place through BinaryList (binary_list.h), which passes
// the same gate.
//
// Every function is thread-safe and keeps no state.

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plistgate {

// Where the bytes come from; each source has its own size cap and forms
// (plist_gate.cpp states each with its reason).
enum class Source {
  VolumeFile,     // a file on a disk-mode volume (SysInfoExtended): XML or binary
  ScsiPages,      // the text a device's INQUIRY pages spell: XML
  DeviceChannel,  // a reply or notification on a device's service channel: XML or binary
  AssetMetrics,   // the asset-metrics message a host hands in: binary
  PairRecord,     // a pair record usbmuxd hands out: XML or binary
  UsbmuxdMessage, // a device announcement or result usbmuxd sends: XML or binary
};

enum class Form { Xml, Binary };

enum class Verdict {
  Accepted,
  Empty,         // no bytes at all
  TooLarge,      // more bytes than the source allows
  WrongForm,     // a form the source does not take (an XML asset message)
  TooDeep,       // containers nested deeper than kMaxDepth
  TooManyNodes,  // a binary list that expands into too many nodes
  TooManyBytes,  // a binary list whose texts and data expand too far
  OutOfRange,    // a binary list's offset, length or reference outside it
  Cycle,         // a binary container that contains itself
  Malformed,     // markup or a binary header that libplist could not read
};

// Containers (dict, array) nested deeper than this are refused in both
// forms. Real lists nest fewer than 20 levels; libplist frees and copies
// trees recursively, and so do the library's own readers, with a frame of a
// few hundred bytes per level, so 1,024 levels stay within a few hundred KB
// of any thread's stack, under AddressSanitizer as well.
constexpr unsigned kMaxDepth = 1024;

// The size cap of a source in bytes.
size_t maxBytes(Source source);
// A short name of the source for messages ("volume file", ...).
const char* sourceName(Source source);
// A short text of the verdict for messages ("nested too deeply", ...).
const char* verdictText(Verdict verdict);

// The form libplist would read the bytes in: binary when they start with
// "bplist00", XML otherwise.
Form formOf(const char* bytes, size_t length);

// Checks the bytes without parsing them and without logging. When `reason`
// is given it receives a sentence saying why a list was refused.
Verdict check(const char* bytes, size_t length, Source source, std::string* reason = nullptr);

// Admits the bytes as parse() does, without parsing them: the same checks
// and the same log line for a refusal (none for Empty). A reader of its own
// reads only bytes this accepted for their source.
Verdict admit(const char* bytes, size_t length, Source source);

// Checks the bytes and, when they pass (admit()), parses them with
// libplist. Gives the root (owned by the caller, who frees it with
// plist_free) or null when the gate refused the bytes (one log line) or
// libplist could not read them (no line). `form`, when given, receives the form of a parsed list; `verdict`,
// when given, the gate's verdict (Accepted also when libplist then could not
// read the list).
plist_t parse(const char* bytes, size_t length, Source source, Form* form = nullptr, Verdict* verdict = nullptr);

}  // namespace plistgate
