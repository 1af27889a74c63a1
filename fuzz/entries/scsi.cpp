// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for what a disk-mode device answers to INQUIRY: the pages come from
// the bytes and reach the library through the SCSI transport seam.
#include "fuzz_entries.h"
#include "fuzz_input.h"

#include <zephlin/entry.h>
#include <zephlin/ipod_info.h>
#include <zephlin/testing.h>
#include <zephlin/sysinfo_extended.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fuzzentry {

namespace {

// These two numbers exist just to link the lookups: the volume's name sdz1 leads to entry 7, its
// parent is entry 8, and entry 8 has the node "scripted" that open accepts.
constexpr unsigned int kPartition = 7;
constexpr unsigned int kDisk = 8;
const char* const kVolume = "/media/fuzz/IPOD";

// One scripted device: an answer (any length, possibly longer than the
// transfer) or a failure per page code.
struct ScriptedDevice {
  // Keyed by page code. A code may sit in several maps at once: an error wins over everything, and
  // a status is reported together with its answer.
  std::map<unsigned char, std::string> answers;
  std::map<unsigned char, unsigned char> statuses;  // non-zero SCSI status
  std::map<unsigned char, int> errors;              // command not executed
  bool lockFails = false;
  bool unlockFails = false;
  size_t commands = 0;
};

// Plays back the shared script for one opened node. Failures of lock and unlock come from the
// script's flags, and execute looks up the page code in byte 2 of the command block.
class ScriptedChannel : public ScsiChannel {
 public:
  explicit ScriptedChannel(std::shared_ptr<ScriptedDevice> device) : m_device(std::move(device)) {}
  int lock() override { return m_device->lockFails ? EWOULDBLOCK : 0; }
  int unlock() override { return m_device->unlockFails ? ENODEV : 0; }
  int execute(const ScsiCommand& command, unsigned char& status) override {
    ++m_device->commands;
    if (!command.cdb || command.cdbLength < 6 || !command.data) return EINVAL;
    const unsigned char code = command.cdb[2];
    const auto error = m_device->errors.find(code);
    // Returns with neither status nor data touched, as for a command that never ran.
    if (error != m_device->errors.end()) return error->second;
    const auto failed = m_device->statuses.find(code);
    status = failed == m_device->statuses.end() ? 0 : failed->second;
    const auto answer = m_device->answers.find(code);
    if (answer == m_device->answers.end()) {
      status = 0x02;  // no such page
      return 0;
    }
    // An answer longer than the transfer is cut, and a shorter one leaves the tail of the caller's
    // buffer as it was. This copy happens even with a non-zero status.
    std::memcpy(command.data, answer->second.data(), std::min(command.dataLength, answer->second.size()));
    return 0;
  }

 private:
  std::shared_ptr<ScriptedDevice> m_device;
};

class ScriptedTransport : public ScsiTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ScriptedDevice> device) : m_device(std::move(device)) {}
  // The other volume comes first and has no device name, so the library must match the mount path
  // rather than take the first entry.
  std::vector<ScsiVolume> mountedVolumes() override { return {{"/media/other", ""}, {kVolume, "sdz1"}}; }
  int findEntries(const std::string& name, std::vector<unsigned int>& entries) override {
    entries.clear();
    if (name == "sdz1") entries.push_back(kPartition);
    return 0;
  }
  int parents(unsigned int entry, std::vector<unsigned int>& parents) override {
    parents.clear();
    if (entry == kPartition) parents.push_back(kDisk);
    return entry == kPartition || entry == kDisk ? 0 : ENOENT;
  }
  std::string taskNode(unsigned int entry) override { return entry == kDisk ? "scripted" : std::string(); }
  std::unique_ptr<ScsiChannel> open(const std::string& node, int& error) override {
    if (node != "scripted") {
      error = ENODEV;
      return nullptr;
    }
    error = 0;
    return std::unique_ptr<ScsiChannel>(new ScriptedChannel(m_device));
  }

 private:
  std::shared_ptr<ScriptedDevice> m_device;
};

// What one inquiry leaves in the 255-byte buffer, as the device answers.
bool inquiry(const ScriptedDevice& d, unsigned char code, unsigned char (&buffer)[255]) {
  // Zeroing makes the bytes past a short answer read as zeros, header included; expectedText
  // relies on this for its length bytes.
  std::memset(buffer, 0, sizeof buffer);
  if (d.errors.count(code)) return false;
  const auto answer = d.answers.find(code);
  if (answer == d.answers.end()) return false;
  std::memcpy(buffer, answer->second.data(), std::min(sizeof buffer, answer->second.size()));
  const auto failed = d.statuses.find(code);
  return failed == d.statuses.end() || failed->second == 0;
}

// The text the file must hold: every listed page's payload, in list order,
// up to the first inquiry that fails.
std::string expectedText(const ScriptedDevice& d) {
  std::string text;
  unsigned char list[255];
  if (!inquiry(d, 0xC0, list) || list[1] != 0xC0 || list[3] == 0) return text;
  // The four header bytes leave 255 - 4 = 251 for page codes, so a count byte of 255 is held to
  // 251 and list[4 + i] stays inside the buffer. The payload length below is capped likewise.
  const size_t count = std::min<size_t>(list[3], 251);
  for (size_t i = 0; i < count; ++i) {
    unsigned char page[255];
    if (!inquiry(d, list[4 + i], page)) break;
    text.append(reinterpret_cast<const char*>(page + 4), std::min<size_t>(page[3], 251));
  }
  return text;
}

}  // namespace

// After a flags byte, the input is a series of records: page code, kind, then an answer whose
// length depends on the kind. The library's output file is then compared with expectedText, a
// separate reading of the same script.
bool scsiPages(const uint8_t* data, size_t size) {
  quietLibrary();
  FuzzInput in(data, size);
  auto device = std::make_shared<ScriptedDevice>();
  const uint8_t flags = in.u8();
  // Both bits of the mask must be set, so flags 0x01 or 0x80 alone leave locking intact while 0x81
  // makes it fail. Unlocking needs 0x42 in the same way.
  device->lockFails = (flags & 0x81) == 0x81;
  device->unlockFails = (flags & 0x42) == 0x42;
  while (!in.empty()) {
    const unsigned char code = in.u8();
    const uint8_t kind = in.u8();
    if (kind < 0xF0) {
      // Kinds up to 0xEE are the answer's length itself; 0xEF asks for 300 bytes, more than the
      // 255-byte buffer holds. A later record for the same code replaces the answer but keeps any
      // status or error set earlier.
      device->answers[code] = in.bytes(kind == 0xEF ? 300 : kind);
    } else if (kind < 0xF8) {
      // Kinds 0xF0 to 0xF7 become statuses 1 to 8, never zero, so the page counts as failed
      // although it has data.
      device->statuses[code] = static_cast<unsigned char>(kind - 0xEF);
      device->answers[code] = in.shortBytes();
    } else {
      device->errors[code] = EIO;
    }
  }

  setScsiTransport(std::make_shared<ScriptedTransport>(device));
  bool ok = true;
  char* path = GetiPodInfoPlistByVolume(kVolume);
  // Page failures are left out on purpose: they shorten the text, possibly to nothing, but a path
  // is still expected. A null path is right just when locking or unlocking fails.
  const bool shouldSucceed = !device->lockFails && !device->unlockFails;
  if (!path) {
    if (shouldSucceed) ok = expect(false, "shouldSucceed");
  } else {
    if (!shouldSucceed) ok = expect(false, "!shouldSucceed");
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();
    if (text != expectedText(*device)) ok = expect(false, "text != expectedText(*device)");
    // The text goes on to the parsers a host hands it to.
    if (sysinfo_extended_t* record = sysinfo_extended_parse_from_xml(text.c_str())) {
      if (record->audioCodecs) plist_free(record->audioCodecs);
      if (record->videoCodecs) plist_free(record->videoCodecs);
      std::free(record);
    }
    unsigned char key[8];
    GetFirstKeyValue(text.c_str(), key);
    ::unlink(path);
    // Comes after the unlink, which still needs the path's text.
    freexmldata(path);
  }
  // The list page reads at most 251 further pages.
  if (device->commands > 252) ok = expect(false, "device->commands > 252");
  // Takes the scripted transport out again so that the next run does not meet this run's device.
  setScsiTransport(nullptr);
  return ok;
}

}  // namespace fuzzentry
