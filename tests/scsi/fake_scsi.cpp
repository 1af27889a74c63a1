// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fake_scsi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace scsitest {

// One open connection to a fake device. It shares the device with the test and takes the
// transport's mutex for each access, so the transport must outlive it. FakeScsiTransport::open
// counts it in and the destructor counts it out, which lets tests check for leaked channels.
class FakeChannel : public ScsiChannel {
 public:
  FakeChannel(FakeScsiTransport& transport, std::shared_ptr<FakeDevice> device)
      : m_transport(transport), m_device(std::move(device)) {}

  ~FakeChannel() override {
    std::lock_guard<std::mutex> lock(m_transport.m_mutex);
    if (m_holdsLock) m_device->locked = false;  // closing drops the lock
    --m_device->openChannels;
  }

  // An unplugged device is reported before a busy one. A lock held by another channel, or already
  // by this one, is refused at once instead of waited for.
  int lock() override {
    std::lock_guard<std::mutex> lock(m_transport.m_mutex);
    if (m_device->gone) return ENODEV;
    if (m_device->heldElsewhere || m_device->locked) return EWOULDBLOCK;
    m_device->locked = m_holdsLock = true;
    return 0;
  }

  // Only the channel that holds the lock clears it. On a vanished device the flag is still
  // cleared, but the caller gets ENODEV.
  int unlock() override {
    std::lock_guard<std::mutex> lock(m_transport.m_mutex);
    if (m_holdsLock) m_device->locked = m_holdsLock = false;
    return m_device->gone ? ENODEV : 0;
  }

  int execute(const ScsiCommand& c, unsigned char& status) override {
    // The delay is read under the mutex and slept without it, so a slow device does not hold up
    // threads that query another one.
    int delayMs = 0;
    {
      std::lock_guard<std::mutex> lock(m_transport.m_mutex);
      delayMs = m_device->answerDelayMs;
    }
    if (delayMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(delayMs, c.timeoutMs)));
    std::lock_guard<std::mutex> lock(m_transport.m_mutex);
    FakeDevice& d = *m_device;
    // The command is recorded before any check, so tests count the failed ones as well.
    SeenCommand seen;
    seen.cdb.assign(c.cdb, c.cdb + c.cdbLength);
    seen.dataLength = c.dataLength;
    seen.timeoutMs = c.timeoutMs;
    seen.senseLength = c.senseLength;
    seen.senseZeroed = std::all_of(c.sense, c.sense + c.senseLength, [](unsigned char b) { return b == 0; });
    d.commands.push_back(seen);
    if (d.gone) return ENODEV;
    // The count includes the present command: with a value of 4, four are answered and the fifth
    // finds the device gone, for good.
    if (d.vanishAfterInquiries >= 0 && static_cast<int>(d.commands.size()) > d.vanishAfterInquiries) {
      d.gone = true;
      return ENODEV;
    }
    // A delay of 200 ms against a timeout of 50 ms sleeps 50 ms above and fails here.
    if (delayMs > 0 && static_cast<unsigned int>(delayMs) > c.timeoutMs) return EIO;  // timed out
    // Only INQUIRY (0x12) with the vital-product-data bit set is understood.
    if (c.cdbLength < 3 || c.cdb[0] != 0x12 || c.cdb[1] != 0x01) return EINVAL;
    const unsigned char code = c.cdb[2];
    // The default of -1 equals no page code, so nothing fails unless scripted.
    if (d.failPage == code) return EIO;
    auto it = d.pages.find(code);
    if (it == d.pages.end()) {
      // The transport succeeded and the device refused, so the return is 0 and only the status
      // tells.
      status = 0x02;  // CHECK CONDITION: no such page
      return 0;
    }
    // Bytes past the page are left as the caller had them; a page longer than the buffer is cut.
    std::memcpy(c.data, it->second.data(), std::min(c.dataLength, it->second.size()));
    status = 0;
    return 0;
  }

 private:
  FakeScsiTransport& m_transport;
  std::shared_ptr<FakeDevice> m_device;
  bool m_holdsLock = false;
};

std::shared_ptr<FakeDevice> FakeScsiTransport::addDevice(const std::string& diskName, const std::string& mountPath) {
  auto device = std::make_shared<FakeDevice>();
  device->diskName = diskName;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Bases run 100, 110, 120, so the first device has partition 100, disk 101 and host 102.
  m_slots.push_back({device, m_nextBase});
  m_nextBase += 10;
  if (!mountPath.empty()) m_volumes.push_back({mountPath, diskName + "1"});
  return device;
}

void FakeScsiTransport::addPlainVolume(const std::string& mountPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_volumes.push_back({mountPath, std::string()});
}

// The caller must hold m_mutex. The pointer is good only until another device is added.
const FakeScsiTransport::Slot* FakeScsiTransport::slotByDisk(const std::string& diskName) const {
  for (const Slot& s : m_slots)
    if (s.device->diskName == diskName) return &s;
  return nullptr;
}

unsigned int FakeScsiTransport::partitionEntry(const std::string& diskName) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Slot* s = slotByDisk(diskName);
  // 0 can stand for an unknown disk because bases start at 100.
  return s ? s->base : 0;
}

unsigned int FakeScsiTransport::diskEntry(const std::string& diskName) const {
  // No lock is taken here: partitionEntry takes it, and this mutex cannot be locked twice by one
  // thread.
  const unsigned int p = partitionEntry(diskName);
  return p ? p + 1 : 0;
}

unsigned int FakeScsiTransport::hostEntry(const std::string& diskName) const {
  const unsigned int p = partitionEntry(diskName);
  return p ? p + 2 : 0;
}

std::vector<ScsiVolume> FakeScsiTransport::mountedVolumes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_volumes;
}

int FakeScsiTransport::findEntries(const std::string& deviceName, std::vector<unsigned int>& entries) {
  std::lock_guard<std::mutex> lock(m_mutex);
  entries.clear();
  for (const Slot& s : m_slots) {
    if (deviceName == s.device->diskName + "1") entries.push_back(s.base);
    if (deviceName == s.device->diskName) entries.push_back(s.base + 1);
  }
  // Finding nothing is a success with an empty list, not an error.
  return 0;
}

int FakeScsiTransport::parents(unsigned int entry, std::vector<unsigned int>& parents) {
  std::lock_guard<std::mutex> lock(m_mutex);
  parents.clear();
  for (const Slot& s : m_slots) {
    if (entry < s.base || entry > s.base + 2) continue;
    // Nearest first: entry 100 gives 101 and 102, entry 102 gives an empty list and still success.
    for (unsigned int e = entry + 1; e <= s.base + 2; ++e) parents.push_back(e);
    return 0;
  }
  return ENOENT;
}

std::string FakeScsiTransport::taskNode(unsigned int entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only a disk entry has a node; partition, host and unplugged disk give an empty string.
  for (const Slot& s : m_slots)
    if (entry == s.base + 1 && !s.device->gone) return "fake:" + s.device->diskName;
  return std::string();
}

std::unique_ptr<ScsiChannel> FakeScsiTransport::open(const std::string& node, int& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Slot& s : m_slots) {
    if (node != "fake:" + s.device->diskName) continue;
    if (s.device->gone) break;
    if (s.device->openError) {
      error = s.device->openError;
      return nullptr;
    }
    ++s.device->openChannels;
    error = 0;
    return std::unique_ptr<ScsiChannel>(new FakeChannel(*this, s.device));
  }
  error = ENODEV;
  return nullptr;
}

std::vector<unsigned char> makePage(unsigned char code, const std::string& payload) {
  std::vector<unsigned char> page(4 + payload.size());
  page[1] = code;
  // The length is a single byte, so a payload over 255 bytes would be recorded with a wrong
  // length.
  page[3] = static_cast<unsigned char>(payload.size());
  std::memcpy(page.data() + 4, payload.data(), payload.size());
  return page;
}

void serveText(FakeDevice& device, const std::string& text) {
  std::string list;
  unsigned char code = 0xFF;
  // 600 bytes become page 0xFF with 251 bytes, 0xFE with 251 and 0xFD with 98.
  for (size_t at = 0; at < text.size(); at += 251, --code) {
    if (code == 0xC0) --code;  // the list's own page
    device.pages[code] = makePage(code, text.substr(at, 251));
    list.push_back(static_cast<char>(code));
  }
  device.pages[0xC0] = makePage(0xC0, list);
}

std::vector<unsigned char> listedCodes(const FakeDevice& device) {
  const auto& list = device.pages.at(0xC0);
  // Skips the four header bytes. The list page must exist, or at() throws.
  return std::vector<unsigned char>(list.begin() + 4, list.end());
}

}  // namespace scsitest
