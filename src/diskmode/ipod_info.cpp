// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a disk-mode iPod's information property list over SCSI: the volume
// leads to its block device, the device to the nearest registry entry with a
// SCSI task interface, and that interface serves INQUIRY vital-product-data
// page 0xC0, the list of pages whose payloads make up the XML text. The text
// goes into a file of its own whose path is handed back.
//
// Its diagnostics go to the log (tag "SCSI") and nowhere else: the lookup
// lines at level 1, those of the task interface (the "xxxxxxxx" lines) at
// level 0, each with the text it has always had.
#include <zephlin/disk_description.h>
#include <zephlin/ipod_info.h>

#include "info_plist_file.h"
#include "scsi_query.h"
#include "scsi_transport_current.h"

#include <supportkit/log.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct ZephlinScsiPlugIn {
  std::shared_ptr<ScsiTransport> transport;
  unsigned int entry = 0;
  std::string node;
};

struct ZephlinScsiDeviceInterface {
  std::shared_ptr<ScsiTransport> transport;  // outlives the channel it opened
  std::unique_ptr<ScsiChannel> channel;
};

namespace {

constexpr size_t kPageBufferSize = 255;
constexpr size_t kPayloadOffset = 4;
constexpr size_t kMaxPayload = kPageBufferSize - kPayloadOffset;  // 251
constexpr unsigned char kPageList = 0xC0;
constexpr unsigned int kInquiryTimeoutMs = 10000;
// The whole reading of a device's pages, the page list included: a device
// that answers every command just inside its own timeout would otherwise
// hold its asker up for as many timeouts as it lists pages (up to 252).
// Each command is given no more than what is left of it.
constexpr std::chrono::milliseconds kQueryBound{12000};
constexpr size_t kSenseSize = 18;

// The address range a task transfers into.
struct VirtualRange {
  unsigned char* address;
  size_t length;
};

// One SCSI task: its settings are checked as they are made, and executing
// it hands the command to the device's channel.
class ScsiTask {
 public:
  int setCommandDescriptorBlock(const unsigned char* cdb, size_t length) {
    if (!cdb || (length != 6 && length != 10 && length != 12 && length != 16)) return EINVAL;
    std::memcpy(m_cdb, cdb, length);
    m_cdbLength = length;
    return 0;
  }
  int setScatterGatherEntries(const VirtualRange* ranges, size_t count, size_t transferCount) {
    if (!ranges || count != 1 || !ranges[0].address || transferCount > ranges[0].length) return EINVAL;
    m_range = ranges[0];
    m_transferCount = transferCount;
    return 0;
  }
  int setTimeoutDuration(unsigned int milliseconds) {
    if (milliseconds == 0) return EINVAL;
    m_timeoutMs = milliseconds;
    return 0;
  }
  int executeTaskSync(ScsiChannel& channel, unsigned char& status) {
    status = 0;
    if (m_cdbLength == 0 || !m_range.address || m_timeoutMs == 0) return EINVAL;
    std::memset(m_sense, 0, sizeof m_sense);
    ScsiCommand command;
    command.cdb = m_cdb;
    command.cdbLength = m_cdbLength;
    command.data = m_range.address;
    command.dataLength = m_transferCount;
    command.timeoutMs = m_timeoutMs;
    command.sense = m_sense;
    command.senseLength = sizeof m_sense;
    return channel.execute(command, status);
  }

 private:
  unsigned char m_cdb[16] = {};
  size_t m_cdbLength = 0;
  VirtualRange m_range{nullptr, 0};
  size_t m_transferCount = 0;
  unsigned int m_timeoutMs = 0;
  unsigned char m_sense[kSenseSize] = {};
};

bool inquire(ZephlinScsiDeviceInterface* deviceInterface, unsigned char page, unsigned char* buffer,
             unsigned int timeoutMs);

// What is left of a query's bound, as a command's timeout: at most the
// command's own, 0 once the bound has passed.
class QueryClock {
 public:
  QueryClock() : m_deadline(std::chrono::steady_clock::now() + kQueryBound) {}
  unsigned int commandTimeoutMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<unsigned int>(std::min<long long>(left.count(), kInquiryTimeoutMs));
  }

 private:
  std::chrono::steady_clock::time_point m_deadline;
};

void releaseBoth(ZephlinScsiPlugIn* plugIn, ZephlinScsiDeviceInterface* deviceInterface) {
  delete deviceInterface;
  delete plugIn;
}

// The query's steps below take `openError`, where one that could not open an
// interface leaves why (an errno value) for the description reader's report;
// null when the caller does not ask. A later failure overwrites an earlier
// one; a success leaves it as it is.

bool createInterface(const std::shared_ptr<ScsiTransport>& transport, unsigned int entry,
                     ZephlinScsiPlugIn** plugInOut, ZephlinScsiDeviceInterface** interfaceOut, int* openError) {
  if (entry == 0 || !plugInOut || !interfaceOut) return false;
  // The plug-in: the entry offers a SCSI task interface at some node.
  std::string node = transport->taskNode(entry);
  if (node.empty()) return false;
  auto* plugIn = new (std::nothrow) ZephlinScsiPlugIn;
  if (!plugIn) return false;
  plugIn->transport = transport;
  plugIn->entry = entry;
  plugIn->node = std::move(node);

  // The interface: that node opened for commands.
  int error = 0;
  std::unique_ptr<ScsiChannel> channel = transport->open(plugIn->node, error);
  auto* deviceInterface = channel ? new (std::nothrow) ZephlinScsiDeviceInterface : nullptr;
  if (!deviceInterface) {
    const int reason = channel ? ENOMEM : (error ? error : ENODEV);
    if (openError) *openError = reason;
    Log("SCSI", 0, "xxxxxxxx Couldn't create SCSI device interface. (%ld)", static_cast<long>(reason));
    if (reason == EACCES || reason == EPERM)
      Log("SCSI", 0,
          "xxxxxxxx Access to %s denied: install the udev rule " ZEPHLIN_IPOD_UDEV_RULE
          " (it lets the user at the seat query an iPod over SCSI), then plug the iPod in again.",
          plugIn->node.c_str());
    delete plugIn;
    return false;
  }
  deviceInterface->transport = transport;
  deviceInterface->channel = std::move(channel);
  *plugInOut = plugIn;
  *interfaceOut = deviceInterface;
  return true;
}

unsigned int probeNearby(const std::shared_ptr<ScsiTransport>& transport, unsigned int entry, int* openError) {
  std::vector<unsigned int> candidates;
  const int rc = transport->parents(entry, candidates);
  if (rc != 0) {
    Log("SCSI", 1, "IORegistryEntryCreateIterator returned %d", rc);
    return 0;
  }
  candidates.insert(candidates.begin(), entry);  // the entry itself first
  for (unsigned int candidate : candidates) {
    ZephlinScsiPlugIn* plugIn = nullptr;
    ZephlinScsiDeviceInterface* deviceInterface = nullptr;
    if (!createInterface(transport, candidate, &plugIn, &deviceInterface, openError)) continue;
    const int released = deviceInterface->channel->unlock();
    if (released != 0)
      Log("SCSI", 0, "xxxxxxxx ReleaseExclusiveAccess failed. (0x%08x)", static_cast<unsigned>(released));
    releaseBoth(plugIn, deviceInterface);
    return candidate;
  }
  return 0;
}

char* plistByServiceID(const std::shared_ptr<ScsiTransport>& transport, unsigned int entry, int* openError) {
  ZephlinScsiPlugIn* plugIn = nullptr;
  ZephlinScsiDeviceInterface* deviceInterface = nullptr;
  if (!createInterface(transport, entry, &plugIn, &deviceInterface, openError)) return nullptr;
  ScsiChannel& channel = *deviceInterface->channel;

  const int obtained = channel.lock();
  if (obtained != 0) {
    Log("SCSI", 0, "xxxxxxxx ObtainExclusiveAccess failed. (0x%08x)", static_cast<unsigned>(obtained));
    releaseBoth(plugIn, deviceInterface);
    return nullptr;
  }

  InfoPlistFile file;
  if (!file.create()) {
    channel.unlock();
    releaseBoth(plugIn, deviceInterface);
    return nullptr;
  }

  int writeError = 0;
  bool outOfTime = false;
  const QueryClock clock;
  unsigned char list[kPageBufferSize];
  if (inquire(deviceInterface, kPageList, list, clock.commandTimeoutMs()) && list[1] == kPageList && list[3] != 0) {
    // The length byte can claim more than the buffer holds; only the codes
    // that arrived are read.
    const size_t count = std::min<size_t>(list[3], kMaxPayload);
    unsigned char page[kPageBufferSize];
    for (size_t i = 0; i < count; ++i) {
      const unsigned int timeoutMs = clock.commandTimeoutMs();
      if (timeoutMs == 0) {
        outOfTime = true;
        break;
      }
      if (!inquire(deviceInterface, list[kPayloadOffset + i], page, timeoutMs)) {
        outOfTime = clock.commandTimeoutMs() == 0;
        break;
      }
      const size_t length = std::min<size_t>(page[3], kMaxPayload);
      if (!file.write(page + kPayloadOffset, length)) {
        writeError = errno ? errno : EIO;
        break;
      }
    }
  }

  const int released = channel.unlock();
  if (!file.close() && writeError == 0) writeError = errno ? errno : EIO;
  releaseBoth(plugIn, deviceInterface);

  if (released != 0) {
    Log("SCSI", 0, "xxxxxxxx ReleaseExclusiveAccess failed. (0x%08x)", static_cast<unsigned>(released));
    // Nobody learns this file's unique name, so it does not stay behind.
    file.remove();
    return nullptr;
  }
  if (outOfTime) {
    // Pages cut short by the bound are not the device's whole list.
    Log("SCSI", 0, "xxxxxxxx The device did not answer all its pages within %lld ms.",
        static_cast<long long>(kQueryBound.count()));
    file.remove();
    return nullptr;
  }
  if (writeError != 0) {
    // A file missing some of the text must not pass for the device's list.
    Log("SCSI", 0, "xxxxxxxx Error writing the property list file. (0x%08x)",
        static_cast<unsigned>(writeError));
    file.remove();
    return nullptr;
  }
  char* path = ::strdup(file.path().c_str());
  if (!path) file.remove();
  return path;
}

char* plistByDeviceID(const std::shared_ptr<ScsiTransport>& transport, const char* deviceName, int* openError) {
  if (!deviceName || !*deviceName) {
    Log("SCSI", 1, "IOBSDNameMatching returned a NULL dictionary.");
    return nullptr;
  }
  std::vector<unsigned int> entries;
  const int rc = transport->findEntries(deviceName, entries);
  if (rc != 0) {
    Log("SCSI", 1, "IOServiceGetMatchingServices returned %d", rc);
    return nullptr;
  }
  if (entries.empty()) {
    Log("SCSI", 1, "IOServiceGetMatchingServices returned a NULL iterator");
    return nullptr;
  }
  for (unsigned int entry : entries) {
    if (const unsigned int found = probeNearby(transport, entry, openError))
      return plistByServiceID(transport, found, openError);
  }
  return nullptr;
}

char* findVolumeAndQuery(const char* volumePath, int* openError) {
  if (!volumePath) return nullptr;
  const std::shared_ptr<ScsiTransport> transport = currentScsiTransport();
  // Volumes are tried in mount-table order; the first whose root is exactly
  // the path and that has a block device behind it answers.
  for (const ScsiVolume& volume : transport->mountedVolumes()) {
    if (volume.rootPath != volumePath) continue;
    if (volume.deviceName.empty()) {
      Log("SCSI", 1, "FSGetVolumeParms returned %d", ENODEV);
      continue;
    }
    return plistByDeviceID(transport, volume.deviceName.c_str(), openError);
  }
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

extern "C" {

char* GetiPodInfoPlistByVolume(const char* volumePath) {
  int openError = 0;
  return queryInfoPlistByVolume(volumePath, openError);
}

bool CreateDeviceInterfaceUsingSTUC(unsigned int entry, ZephlinScsiPlugIn** plugIn,
                                    ZephlinScsiDeviceInterface** deviceInterface) {
  return createInterface(currentScsiTransport(), entry, plugIn, deviceInterface, nullptr);
}

bool ExecuteVPDInquiryUsingSTUC(ZephlinScsiDeviceInterface* deviceInterface, unsigned char page,
                                unsigned char* buffer) {
  return inquire(deviceInterface, page, buffer, kInquiryTimeoutMs);
}

}  // extern "C"

namespace {

bool inquire(ZephlinScsiDeviceInterface* deviceInterface, unsigned char page, unsigned char* buffer,
             unsigned int timeoutMs) {
  if (!deviceInterface || !deviceInterface->channel || !buffer) return false;
  auto* task = new (std::nothrow) ScsiTask;
  if (!task) {
    Log("SCSI", 0, "xxxxxxxx CreateSCSITask returned NULL.");
    return false;
  }
  std::memset(buffer, 0, kPageBufferSize);
  auto* range = static_cast<VirtualRange*>(std::malloc(sizeof(VirtualRange)));
  if (!range) {
    Log("SCSI", 0, "xxxxxxxx Could not malloc an IOVirtualRange");
    delete task;
    return false;
  }
  range->address = buffer;
  range->length = kPageBufferSize;

  // INQUIRY, vital product data, the page, allocation length 255.
  const unsigned char cdb[6] = {0x12, 0x01, page, 0x00, 0xFF, 0x00};
  int rc = task->setCommandDescriptorBlock(cdb, sizeof cdb);
  if (rc != 0) Log("SCSI", 0, "xxxxxxxx Error setting CDB. (0x%08x)", static_cast<unsigned>(rc));
  rc = task->setScatterGatherEntries(range, 1, kPageBufferSize);
  if (rc != 0)
    Log("SCSI", 0, "xxxxxxxx Error setting scatter-gather entries. (0x%08x)", static_cast<unsigned>(rc));
  rc = task->setTimeoutDuration(timeoutMs);
  if (rc != 0) Log("SCSI", 0, "xxxxxxxx Error setting timeout. (0x%08x)", static_cast<unsigned>(rc));
  unsigned char status = 0;
  const int executed = task->executeTaskSync(*deviceInterface->channel, status);
  if (executed != 0)
    Log("SCSI", 0, "xxxxxxxx Error executing task. (0x%08x)", static_cast<unsigned>(executed));

  std::free(range);
  delete task;
  return executed == 0 && status == 0;
}

}  // namespace

extern "C" {

void CreateMatchingDictionaryForSTUC(plist_t* dictionary) {
  if (!dictionary) return;
  *dictionary = plist_new_dict();
  if (!*dictionary) return;
  plist_t property = plist_new_dict();
  if (!property) return;
  plist_dict_set_item(property, "SCSITaskDeviceCategory", plist_new_string("iPodUserClientDevice"));
  // The outer dictionary takes ownership of the inner one.
  plist_dict_set_item(*dictionary, "IOPropertyMatch", property);
}

void ReleaseDeviceInterfaceUsingSTUC(ZephlinScsiDeviceInterface* deviceInterface) { delete deviceInterface; }

void DestroyPlugInUsingSTUC(ZephlinScsiPlugIn* plugIn) { delete plugIn; }

}  // extern "C"

char* queryInfoPlistByVolume(const char* volumePath, int& openError) {
  openError = 0;
  return findVolumeAndQuery(volumePath, &openError);
}

char* GetiPodInfoPlistByDeviceID(char* deviceName) {
  return plistByDeviceID(currentScsiTransport(), deviceName, nullptr);
}

char* GetiPodInfoPlistByServiceID(unsigned int entry) {
  return plistByServiceID(currentScsiTransport(), entry, nullptr);
}

unsigned int ProbeNearby(unsigned int entry) { return probeNearby(currentScsiTransport(), entry, nullptr); }

bool isValidiPodDevice(unsigned int entry) {
  ZephlinScsiPlugIn* plugIn = nullptr;
  ZephlinScsiDeviceInterface* deviceInterface = nullptr;
  if (!createInterface(currentScsiTransport(), entry, &plugIn, &deviceInterface, nullptr)) return false;
  const int released = deviceInterface->channel->unlock();
  if (released != 0)
    Log("SCSI", 0, "xxxxxxxx ReleaseExclusiveAccess failed. (0x%08x)", static_cast<unsigned>(released));
  releaseBoth(plugIn, deviceInterface);
  return true;
}

void GetFirstKeyValue(const char* text, unsigned char* output) {
  if (!output) return;
  std::memset(output, 0, 8);
  if (!text) return;
  const char* open = std::strstr(text, "<string>");
  if (!open) return;
  const char* start = open + 8;
  // The element ends at the first closing tag after the opening one.
  const char* close = std::strstr(start, "</string>");
  char digits[16] = {};
  for (size_t i = 0; i < sizeof digits; ++i) {
    if (start + i == close || start[i] == '\0') break;
    digits[i] = start[i];
  }
  for (size_t i = 0; i < 8; ++i)
    output[i] = static_cast<unsigned char>(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
}
