// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A fake SCSI transport for the device-information query: disk-mode devices
// that answer INQUIRY vital-product-data pages from a script, reachable by
// volume path, by device name and by registry entry.
#include <zephlin/scsi_transport.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scsitest {

// One command as the device saw it.
struct SeenCommand {
  std::vector<unsigned char> cdb;
  size_t dataLength;
  unsigned int timeoutMs;
  size_t senseLength;
  bool senseZeroed;
};

struct FakeDevice {
  // The disk's name; its partition is this name + "1", the volume's device.
  std::string diskName;
  // Full INQUIRY answers (header and payload) by page code.
  std::map<unsigned char, std::vector<unsigned char>> pages;
  int failPage = -1;              // inquiries of this page code fail (EIO)
  bool heldElsewhere = false;     // another process holds exclusive access
  int vanishAfterInquiries = -1;  // the device is unplugged after this many
  int openError = 0;              // opening the task interface fails with this
  // Each command is answered after this long; one whose timeout is shorter
  // fails when its timeout passes, as SG_IO reports a timed-out command.
  int answerDelayMs = 0;

  // Filled in by the device as it is used.
  std::vector<SeenCommand> commands;
  bool locked = false;
  bool gone = false;
  int openChannels = 0;
};

class FakeScsiTransport : public ScsiTransport {
 public:
  // Adds a device whose partition is mounted at `mountPath` (none when
  // empty) and gives it for scripting. Registry entries: the partition, its
  // disk (the one with the task interface), and a host above both.
  std::shared_ptr<FakeDevice> addDevice(const std::string& diskName, const std::string& mountPath);
  // Adds a mounted volume with no device behind it.
  void addPlainVolume(const std::string& mountPath);

  unsigned int partitionEntry(const std::string& diskName) const;
  unsigned int diskEntry(const std::string& diskName) const;
  unsigned int hostEntry(const std::string& diskName) const;

  // Runs `f` on the device under the transport's lock (threads may be
  // querying it).
  template <typename F>
  auto withDevice(const std::shared_ptr<FakeDevice>& d, F f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return f(*d);
  }

  std::vector<ScsiVolume> mountedVolumes() override;
  int findEntries(const std::string& deviceName, std::vector<unsigned int>& entries) override;
  int parents(unsigned int entry, std::vector<unsigned int>& parents) override;
  std::string taskNode(unsigned int entry) override;
  std::unique_ptr<ScsiChannel> open(const std::string& node, int& error) override;

 private:
  friend class FakeChannel;
  struct Slot {
    std::shared_ptr<FakeDevice> device;
    unsigned int base;  // partition id; disk = base + 1, host = base + 2
  };
  const Slot* slotByDisk(const std::string& diskName) const;

  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<ScsiVolume> m_volumes;
  unsigned int m_nextBase = 100;
};

// A page as a device sends it: code in byte 1, payload length in byte 3.
std::vector<unsigned char> makePage(unsigned char code, const std::string& payload);

// Scripts `device` to serve `text` in pieces of at most 251 bytes. The page
// list holds the codes in an order unlike their numeric one (descending), so
// a reader that sorts or counts through the codes gets the text wrong.
void serveText(FakeDevice& device, const std::string& text);

// Page codes serveText listed, in list order.
std::vector<unsigned char> listedCodes(const FakeDevice& device);

}  // namespace scsitest
