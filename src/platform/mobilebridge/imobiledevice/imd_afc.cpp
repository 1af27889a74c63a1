// SPDX-License-Identifier: LGPL-2.1-or-later
// The file service (AFC) client.
#include "imd_afc.h"

#include "imd_errors.h"

#include <supportkit/log.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace mobilebridge {
namespace imd {

namespace {

constexpr char kMagic[] = "CFA6LPAA";
constexpr size_t kHeaderSize = 40;
// Largest answer accepted for a listing or a status.
constexpr size_t kMaxListing = 16u * 1024u * 1024u;
// Bytes asked for in one read request.
constexpr size_t kReadChunk = 1024u * 1024u;

enum Operation : uint64_t {
  kStatus = 0x01,
  kData = 0x02,
  kReadDir = 0x03,
  kMakeDir = 0x09,
  kGetFileInfo = 0x0A,
  kFileOpen = 0x0D,
  kFileOpenResult = 0x0E,
  kFileRead = 0x0F,
  kFileClose = 0x14,
  kRenamePath = 0x18,
  kFileLock = 0x1B,
};

constexpr uint64_t kLockExclusiveNonBlocking = 2 | 4;
constexpr uint64_t kUnlock = 8 | 4;

void putU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t getU64(const char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

// NUL-separated texts; a trailing piece without its NUL counts too.
std::vector<std::string> splitTexts(const std::string& data) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    texts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

int statusResult(uint64_t status) {
  if (status == 0) return kAMDSuccess;
  return status > static_cast<uint64_t>(INT_MAX) ? kAMDInvalidResponseError : static_cast<int>(status);
}

}  // namespace

struct FileService::Connection {
  std::shared_ptr<ServiceConnection> service;
  std::chrono::milliseconds timeout{0};
  uint64_t packet ZEPHLIN_GUARDED_BY(service->io) = 0;
  bool outOfStep ZEPHLIN_GUARDED_BY(service->io) = false;  // the channel was shut down, see imd_afc.h
};

struct FileService::Listing {
  bool keyValues = false;  // information pairs, else directory entries
  std::vector<std::string> texts;
  size_t next = 0;
  std::string key, value;  // what the last read handed out
};

FileService::~FileService() = default;

std::shared_ptr<FileService::Connection> FileService::findConnection(AFCConnectionRef connection) const {
  zephlin::MutexLock lock(m_mutex);
  for (const auto& candidate : m_connections)
    if (reinterpret_cast<AFCConnectionRef>(candidate.get()) == connection) return candidate;
  return nullptr;
}

std::shared_ptr<FileService::Listing> FileService::findListing(const void* handle, bool keyValues) const {
  zephlin::MutexLock lock(m_mutex);
  for (const auto& candidate : m_listings)
    if (candidate.get() == handle && candidate->keyValues == keyValues) return candidate;
  return nullptr;
}

int FileService::open(uint32_t serviceConnection, unsigned int timeoutSeconds, AFCConnectionRef* connection) {
  if (!connection) return kAMDInvalidArgumentError;
  int result = kAMDSuccess;
  auto service = m_services.takeForFileService(serviceConnection, &result);
  if (!service) return result;
  auto made = std::make_shared<Connection>();
  made->service = std::move(service);
  made->timeout = timeoutSeconds ? std::chrono::milliseconds(1000ull * timeoutSeconds) : m_services.timeout();
  zephlin::MutexLock lock(m_mutex);
  m_connections.push_back(made);
  *connection = reinterpret_cast<AFCConnectionRef>(made.get());
  return kAMDSuccess;
}

int FileService::close(AFCConnectionRef connection) {
  std::shared_ptr<Connection> found;
  {
    zephlin::MutexLock lock(m_mutex);
    auto it = std::find_if(m_connections.begin(), m_connections.end(), [&](const std::shared_ptr<Connection>& c) {
      return reinterpret_cast<AFCConnectionRef>(c.get()) == connection;
    });
    if (it == m_connections.end()) return kAMDNotFoundError;
    found = *it;
    m_connections.erase(it);
  }
  m_services.invalidate(found->service->id);
  return kAMDSuccess;
}

void FileService::closeDevice(const DeviceEntry* device) {
  zephlin::MutexLock lock(m_mutex);
  m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                     [&](const std::shared_ptr<Connection>& c) {
                                       return c->service->device.get() == device;
                                     }),
                      m_connections.end());
}

void FileService::loseStep(Connection& connection, Channel& channel) ZEPHLIN_REQUIRES(connection.service->io) {
  channel.shutdown();
  connection.outOfStep = true;
}

int FileService::request(Connection& connection, uint64_t operation, const std::string& data, size_t maxAnswer,
                         uint64_t* answerOperation, std::string* answer) {
  zephlin::MutexLock lock(connection.service->io);
  ServiceConnection& service = *connection.service;
  if (service.closed || !service.channel) return kAMDNotConnectedError;
  if (connection.outOfStep) {
    std::unique_ptr<Channel> fresh;
    const int reopened = m_reopen ? m_reopen(*service.device, service.service, &fresh) : kAMDNotConnectedError;
    if (reopened != kAMDSuccess) {
      Log("ZEPH", 1, "file service of %s could not be started again: %s", service.device->udid.c_str(),
          describeResult(reopened));
      return reopened;
    }
    ServiceTable::replaceChannel(*connection.service, std::move(fresh));
    if (service.closed) return kAMDNotConnectedError;
    connection.outOfStep = false;
    connection.packet = 0;
  }
  Channel& channel = *service.channel;

  const uint64_t number = connection.packet++;
  std::string packet(kMagic, 8);
  putU64(packet, kHeaderSize + data.size());  // entire length
  putU64(packet, kHeaderSize + data.size());  // header length: the data travels as header data
  putU64(packet, number);
  putU64(packet, operation);
  packet += data;
  int result = channel.sendAll(packet.data(), packet.size());
  if (result != kAMDSuccess) {
    loseStep(connection, channel);
    return result;
  }

  char header[kHeaderSize];
  result = channel.receiveExact(header, kHeaderSize, connection.timeout);
  if (result != kAMDSuccess) {
    loseStep(connection, channel);  // a late answer would be read as the next one's
    return result;
  }
  const uint64_t entire = getU64(header + 8);
  const uint64_t own = getU64(header + 16);
  if (std::memcmp(header, kMagic, 8) != 0 || entire < kHeaderSize || own < kHeaderSize || own > entire) {
    loseStep(connection, channel);
    return kAMDBadHeaderError;
  }
  if (entire - kHeaderSize > maxAnswer) {
    loseStep(connection, channel);
    return kAMDOverrunError;
  }
  if (getU64(header + 24) != number) {
    loseStep(connection, channel);  // the answer to another request
    return kAMDInvalidResponseError;
  }
  answer->assign(static_cast<size_t>(entire - kHeaderSize), '\0');
  if (!answer->empty()) {
    result = channel.receiveExact(&(*answer)[0], answer->size(), connection.timeout);
    if (result != kAMDSuccess) {
      loseStep(connection, channel);
      return result;
    }
  }
  *answerOperation = getU64(header + 32);
  if (*answerOperation == kStatus) {
    if (answer->size() < 8) return kAMDBadHeaderError;
    return statusResult(getU64(answer->data()));
  }
  return kAMDSuccess;
}

int FileService::makeDirectory(AFCConnectionRef connection, const char* path) {
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  if (!path) return kAMDInvalidArgumentError;
  uint64_t operation = 0;
  std::string answer;
  const int result = request(*found, kMakeDir, std::string(path) + '\0', kMaxListing, &operation, &answer);
  if (result != kAMDSuccess) return result;
  return operation == kStatus ? kAMDSuccess : kAMDInvalidResponseError;
}

int FileService::listing(AFCConnectionRef connection, uint64_t operation, const char* path, bool keyValues,
                         void** handle) {
  if (!handle) return kAMDInvalidArgumentError;
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  if (!path) return kAMDInvalidArgumentError;
  uint64_t answered = 0;
  std::string answer;
  const int result = request(*found, operation, std::string(path) + '\0', kMaxListing, &answered, &answer);
  if (result != kAMDSuccess) return result;
  if (answered != kData) return kAMDInvalidResponseError;
  auto made = std::make_shared<Listing>();
  made->keyValues = keyValues;
  made->texts = splitTexts(answer);
  if (keyValues && made->texts.size() % 2) made->texts.pop_back();  // a key without its value
  zephlin::MutexLock lock(m_mutex);
  m_listings.push_back(made);
  *handle = made.get();
  return kAMDSuccess;
}

int FileService::openDirectory(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) {
  void* handle = nullptr;
  const int result = listing(connection, kReadDir, path, false, &handle);
  if (result == kAMDSuccess) *directory = static_cast<AFCDirectoryRef>(handle);
  return result;
}

int FileService::readDirectory(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) {
  if (!entry) return kAMDInvalidArgumentError;
  if (!findConnection(connection)) return kAMDNotFoundError;
  auto found = findListing(directory, false);
  if (!found) return kAMDNotFoundError;
  zephlin::MutexLock lock(m_mutex);
  if (found->next >= found->texts.size()) {
    *entry = nullptr;
    return kAMDSuccess;
  }
  found->key = found->texts[found->next++];
  *entry = &found->key[0];
  return kAMDSuccess;
}

int FileService::closeDirectory(AFCConnectionRef connection, AFCDirectoryRef directory) {
  (void)connection;
  return closeInfo(reinterpret_cast<AFCDictionaryRef>(directory));
}

int FileService::openInfo(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) {
  void* handle = nullptr;
  const int result = listing(connection, kGetFileInfo, path, true, &handle);
  if (result == kAMDSuccess) *info = static_cast<AFCDictionaryRef>(handle);
  return result;
}

int FileService::readInfo(AFCDictionaryRef info, char** key, char** value) {
  if (!key || !value) return kAMDInvalidArgumentError;
  auto found = findListing(info, true);
  if (!found) return kAMDNotFoundError;
  zephlin::MutexLock lock(m_mutex);
  if (found->next + 2 > found->texts.size()) {
    *key = nullptr;
    *value = nullptr;
    return kAMDSuccess;
  }
  found->key = found->texts[found->next];
  found->value = found->texts[found->next + 1];
  found->next += 2;
  *key = &found->key[0];
  *value = &found->value[0];
  return kAMDSuccess;
}

int FileService::closeInfo(AFCDictionaryRef info) {
  zephlin::MutexLock lock(m_mutex);
  auto it = std::find_if(m_listings.begin(), m_listings.end(),
                         [&](const std::shared_ptr<Listing>& l) { return static_cast<void*>(l.get()) == info; });
  if (it == m_listings.end()) return kAMDNotFoundError;
  m_listings.erase(it);
  return kAMDSuccess;
}

int FileService::openFile(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) {
  if (!file) return kAMDInvalidArgumentError;
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  if (!path || mode < 1 || mode > 6) return kAMDInvalidArgumentError;
  std::string data;
  putU64(data, static_cast<uint64_t>(mode));
  data += path;
  data += '\0';
  uint64_t operation = 0;
  std::string answer;
  const int result = request(*found, kFileOpen, data, kMaxListing, &operation, &answer);
  if (result != kAMDSuccess) return result;
  if (operation != kFileOpenResult || answer.size() < 8) return kAMDInvalidResponseError;
  *file = getU64(answer.data());
  return kAMDSuccess;
}

int FileService::readFile(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) {
  if (!length || (!buffer && *length)) return kAMDInvalidArgumentError;
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  const size_t capacity = *length;
  size_t got = 0;
  while (got < capacity) {
    const size_t ask = std::min(kReadChunk, capacity - got);
    std::string data;
    putU64(data, file);
    putU64(data, ask);
    uint64_t operation = 0;
    std::string answer;
    // A status answer is 8 bytes whatever was asked for.
    const int result = request(*found, kFileRead, data, std::max<size_t>(ask, 64), &operation, &answer);
    if (result != kAMDSuccess) {
      if (got > 0) break;  // keep what arrived before the failure
      *length = 0;
      return result;
    }
    if (operation != kData || answer.size() > ask) {
      if (got > 0) break;
      *length = 0;
      return operation != kData ? kAMDInvalidResponseError : kAMDOverrunError;
    }
    std::memcpy(static_cast<char*>(buffer) + got, answer.data(), answer.size());
    got += answer.size();
    if (answer.size() < ask) break;  // end of file
  }
  *length = got;
  return kAMDSuccess;
}

int FileService::lockFile(AFCConnectionRef connection, AFCFileRef file, bool lock) {
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  std::string data;
  putU64(data, file);
  putU64(data, lock ? kLockExclusiveNonBlocking : kUnlock);
  uint64_t operation = 0;
  std::string answer;
  const int result = request(*found, kFileLock, data, kMaxListing, &operation, &answer);
  if (result != kAMDSuccess) return result;
  return operation == kStatus ? kAMDSuccess : kAMDInvalidResponseError;
}

int FileService::closeFile(AFCConnectionRef connection, AFCFileRef file) {
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  std::string data;
  putU64(data, file);
  uint64_t operation = 0;
  std::string answer;
  const int result = request(*found, kFileClose, data, kMaxListing, &operation, &answer);
  if (result != kAMDSuccess) return result;
  return operation == kStatus ? kAMDSuccess : kAMDInvalidResponseError;
}

int FileService::rename(AFCConnectionRef connection, const char* oldPath, const char* newPath) {
  auto found = findConnection(connection);
  if (!found) return kAMDNotFoundError;
  if (!oldPath || !newPath) return kAMDInvalidArgumentError;
  std::string data = std::string(oldPath) + '\0' + newPath + '\0';
  uint64_t operation = 0;
  std::string answer;
  const int result = request(*found, kRenamePath, data, kMaxListing, &operation, &answer);
  if (result != kAMDSuccess) return result;
  return operation == kStatus ? kAMDSuccess : kAMDInvalidResponseError;
}

}  // namespace imd
}  // namespace mobilebridge
