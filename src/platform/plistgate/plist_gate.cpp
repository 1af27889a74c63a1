// SPDX-License-Identifier: LGPL-2.1-or-later
// The gate: per-source size caps and forms, the structural limits, and the
// one log line of a refusal.
#include "plistgate/plist_gate.h"

#include "admission.h"
#include "binary_shape.h"
#include "xml_depth.h"

#include <supportkit/log.h>

#include <algorithm>
#include <cstring>

namespace plistgate {

namespace {

constexpr size_t kKiB = 1024, kMiB = 1024 * 1024;

struct Policy {
  const char* name;
  size_t maxBytes;
  bool xml;
  bool binary;
};

// One row per source, in the order of the enum.
const Policy& policyOf(Source source) {
  static const Policy policies[] = {
      // SysInfoExtended is a few KB to a few tens of KB (artwork formats
      // included); 4 MiB leaves ample room and stays cheap to read. Devices
      // write it as XML; one written again by another program may be binary,
      // which the description reader reads as well.
      {"volume file", 4 * kMiB, true, true},
      // At most 251 INQUIRY pages of at most 251 bytes each: 63,001 bytes.
      {"SCSI pages", 64 * kKiB, true, false},
      // Replies and notifications of the lockdown, installation-proxy and
      // notification services are a few KB; a page of the application
      // listing or a whole lockdown domain stays well under 1 MB.
      {"device channel", 4 * kMiB, true, true},
      // A report of every storage category is a few KB; the message is
      // binary (the host hands in what the device sent).
      {"asset metrics", 4 * kMiB, false, true},
      // A pair record holds a few certificates and keys: about 10 KB.
      {"pair record", 256 * kKiB, true, true},
      // An announcement of one device entry or a result is under 1 KB;
      // usbmuxd writes XML, and the gate takes binary as for its records.
      {"usbmuxd message", 256 * kKiB, true, true},
  };
  return policies[static_cast<size_t>(source)];
}

// Limits of a binary list's expanded tree, for an input of `length` bytes.
// Writers unique their strings and numbers, so a real list shares each
// object among a few parents: eight nodes and eight bytes of text per input
// byte, plus a floor for small lists whose few values are all shared, is far
// above that and keeps a bomb of a few hundred bytes to a few MB of tree.
// The absolute caps bound what even a large list may build (about 100 MB of
// nodes at most) and libplist's comparison of every node with the
// containers above it (2^26 node levels, a fraction of a second).
detail::BinaryLimits binaryLimits(size_t length) {
  const uint64_t n = length;
  detail::BinaryLimits limits{};
  limits.maxDepth = kMaxDepth;
  limits.maxNodes = std::min<uint64_t>(65536 + 8 * n, uint64_t(1) << 20);
  limits.maxBytes = std::min<uint64_t>(kMiB + 8 * n, 256 * uint64_t(kMiB));
  limits.maxWork = uint64_t(1) << 26;
  return limits;
}

Verdict checkWith(const char* bytes, size_t length, Source source, std::string& reason, bool* buildable = nullptr) {
  const Policy& policy = policyOf(source);
  if (!bytes || length == 0) {
    reason = "no bytes";
    return Verdict::Empty;
  }
  if (length > policy.maxBytes) {
    reason = std::to_string(length) + " bytes, more than the " + std::to_string(policy.maxBytes) + " allowed";
    return Verdict::TooLarge;
  }
  if (formOf(bytes, length) == Form::Binary) {
    if (!policy.binary) {
      reason = "a binary list where only XML is read";
      return Verdict::WrongForm;
    }
    return detail::checkBinaryShape(reinterpret_cast<const unsigned char*>(bytes), length, binaryLimits(length), reason,
                                    buildable);
  }
  if (!policy.xml) {
    reason = "not a binary list";
    return Verdict::WrongForm;
  }
  return detail::checkXmlDepth(bytes, length, kMaxDepth, reason);
}

}  // namespace

size_t maxBytes(Source source) { return policyOf(source).maxBytes; }

const char* sourceName(Source source) { return policyOf(source).name; }

const char* verdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::Empty: return "empty";
    case Verdict::TooLarge: return "too large";
    case Verdict::WrongForm: return "of the wrong form";
    case Verdict::TooDeep: return "nested too deeply";
    case Verdict::TooManyNodes: return "expands into too many nodes";
    case Verdict::TooManyBytes: return "expands into too many bytes";
    case Verdict::OutOfRange: return "refers outside itself";
    case Verdict::Cycle: return "contains itself";
    case Verdict::Malformed: return "malformed";
  }
  return "refused";
}

Form formOf(const char* bytes, size_t length) {
  return bytes && length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0 ? Form::Binary : Form::Xml;
}

Verdict check(const char* bytes, size_t length, Source source, std::string* reason) {
  std::string why;
  const Verdict verdict = checkWith(bytes, length, source, why);
  if (reason) *reason = verdict == Verdict::Accepted ? std::string() : why;
  return verdict;
}

namespace detail {

Verdict admit(const char* bytes, size_t length, Source source, bool* buildable) {
  std::string why;
  const Verdict verdict = checkWith(bytes, length, source, why, buildable);
  // Empty: nothing to refuse, nothing came.
  if (verdict != Verdict::Accepted && verdict != Verdict::Empty)
    Log("zephlin", 1, "refused a property list from the %s: %s: %s", sourceName(source), verdictText(verdict),
        why.c_str());
  return verdict;
}

}  // namespace detail

Verdict admit(const char* bytes, size_t length, Source source) { return detail::admit(bytes, length, source); }

namespace {

// How many text objects of an accepted binary list hold a NUL (a zero byte
// of an ASCII text, a zero unit of a UTF-16 one). Each object is looked at
// once, however often it is referred to.
uint64_t textsHoldingNul(const unsigned char* data, size_t length) {
  if (length < 8 + 32) return 0;
  const detail::Trailer trailer = detail::readTrailer(data, length);
  uint64_t found = 0;
  for (uint64_t i = 0; i < trailer.objectCount; ++i) {
    const uint64_t entry = trailer.tableAt + i * trailer.offsetSize;
    if (trailer.offsetSize == 0 || entry + trailer.offsetSize > length - 32) break;
    const uint64_t at = detail::bigEndian(data + entry, trailer.offsetSize);
    if (at >= trailer.tableAt) continue;
    detail::ObjectHead head{};
    if (detail::readObjectHead(data, trailer.tableAt, at, head) != Verdict::Accepted) continue;
    if (head.type != 0x5 && head.type != 0x6) continue;
    const uint64_t unit = head.type == 0x6 ? 2 : 1;
    if (head.count > (trailer.tableAt - head.body) / unit) continue;
    const unsigned char* body = data + head.body;
    for (uint64_t k = 0; k < head.count; ++k) {
      if (body[k * unit] == 0 && (unit == 1 || body[k * unit + 1] == 0)) {
        ++found;
        break;
      }
    }
  }
  return found;
}

}  // namespace

plist_t parse(const char* bytes, size_t length, Source source, Form* form, Verdict* verdict) {
  const Verdict admitted = admit(bytes, length, source);
  if (verdict) *verdict = admitted;
  if (admitted != Verdict::Accepted) return nullptr;
  const Form read = formOf(bytes, length);
  if (read == Form::Binary) {
    // libplist reads such a text up to its NUL, and cuts an ASCII one there
    // as it parses: said once for the list, not silently.
    const uint64_t cut = textsHoldingNul(reinterpret_cast<const unsigned char*>(bytes), length);
    if (cut > 0)
      Log("zephlin", 1, "a property list from the %s holds %llu texts with a NUL byte: each is read up to it",
          sourceName(source), static_cast<unsigned long long>(cut));
  }
  plist_t root = nullptr;
  // Every cap is far below 4 GiB, libplist's length type.
  if (read == Form::Binary)
    plist_from_bin(bytes, static_cast<uint32_t>(length), &root);
  else
    plist_from_xml(bytes, static_cast<uint32_t>(length), &root);
  if (root && form) *form = read;
  return root;
}

}  // namespace plistgate
