// SPDX-License-Identifier: LGPL-2.1-or-later
// File helpers over the device's file service, on the simulated backend.
#include "mobile_fixture.h"

#include <cstdlib>
#include <cstring>

// The oversized-file test asks the allocator for more than it can give; the
// sanitizers' allocators must then answer null, as the system one does,
// instead of stopping the test.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
// A sanitizer runtime finds its hook by this exact unmangled name at start-up. Nothing in the test
// code calls it, so the attributes keep the symbol emitted and visible to the runtime. In a build
// without that sanitizer it is an unused function.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

using mobiletest::BridgeTest;

namespace {

// Each test starts with one attached device that holds /Photos and the 8-byte /Photos/a.jpg, and
// with a record the helpers accept.
class FileHelpersTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    handle = sim->addDevice("udid-1");
    sim->attach(handle);
    sim->addDirectory(handle, "/Photos");
    sim->addFile(handle, "/Photos/a.jpg", "JPEGDATA");
    // The helpers need this connection as well as the device: a record with only the device set is
    // turned away, as the guard test shows.
    record.afcHandle = sim->openFileService(handle);
    record.device = handle;
  }

  am_device* handle = nullptr;
  _mobile_t record{};
};

TEST_F(FileHelpersTest, GuardsFailWithoutCallingTheDevice) {
  // The device is set but afcHandle stays null, so a refusal can only come from the missing
  // connection.
  _mobile_t noConnection{};
  noConnection.device = handle;
  for (_mobile_t* r : {static_cast<_mobile_t*>(nullptr), &noConnection}) {
    EXPECT_EQ(mobile_mkdir("/x", r), -1);
    EXPECT_EQ(mobile_fileexists("/Photos", r), 0);
    EXPECT_EQ(mobile_direxists("/Photos", r), 0);
    EXPECT_EQ(mobile_rename("/Photos", "/P", r), 0);
    // The outputs start at values the helpers would not write by chance, so a stray 0 or null
    // would show. The pointer 0x1 is only compared, never followed.
    unsigned long size = 5;
    getFileSize(r, "/Photos/a.jpg", &size);
    EXPECT_EQ(size, 5u);
    char* buffer = reinterpret_cast<char*>(0x1);
    readFileMobile(r, "/Photos/a.jpg", &buffer, &size);
    EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(size, 5u);
  }
  EXPECT_EQ(mobile_mkdir(nullptr, &record), -1);
  EXPECT_EQ(mobile_fileexists(nullptr, &record), 0);
  EXPECT_EQ(mobile_direxists(nullptr, &record), 0);
  EXPECT_EQ(mobile_rename(nullptr, "/P", &record), 0);
  EXPECT_EQ(mobile_rename("/Photos", nullptr, &record), 0);
  unsigned long size = 0;
  getFileSize(&record, nullptr, &size);
  getFileSize(&record, "/Photos/a.jpg", nullptr);
  char* buffer = nullptr;
  readFileMobile(&record, "/Photos/a.jpg", nullptr, &size);
  readFileMobile(&record, "/Photos/a.jpg", &buffer, nullptr);
  readFileMobile(&record, nullptr, &buffer, &size);
  EXPECT_EQ(buffer, nullptr);
  // The failing values alone could also come from a device error; the empty call list shows that
  // the guards returned first.
  EXPECT_TRUE(sim->calls().empty());
}

TEST_F(FileHelpersTest, MkdirGivesOneOrMinusOne) {
  EXPECT_EQ(mobile_mkdir("/Photos/New", &record), 1);
  EXPECT_TRUE(sim->isDirectory(handle, "/Photos/New"));
  EXPECT_EQ(mobile_mkdir("/Photos/New", &record), -1);  // exists
  // Missing parent directories are not created along the way.
  EXPECT_EQ(mobile_mkdir("/Missing/Child", &record), -1);
}

TEST_F(FileHelpersTest, ExistenceTests) {
  EXPECT_EQ(mobile_fileexists("/Photos/a.jpg", &record), 1);
  EXPECT_EQ(mobile_fileexists("/Photos", &record), 1);  // a directory exists too
  EXPECT_EQ(mobile_fileexists("/Photos/none", &record), 0);
  EXPECT_EQ(mobile_direxists("/Photos", &record), 1);
  EXPECT_EQ(mobile_direxists("/Photos/a.jpg", &record), 0);
  EXPECT_EQ(mobile_direxists("/none", &record), 0);
  // Every handle that was opened was closed again.
  EXPECT_EQ(sim->count("AFCKeyValueClose"), 2u);
  // The two existing paths given to mobile_fileexists account for the two key-value closes, and
  // /Photos for the one directory close. The failed lookups opened nothing, so they add no close.
  EXPECT_EQ(sim->count("AFCDirectoryClose"), 1u);
}

TEST_F(FileHelpersTest, RenameGivesOneOrZero) {
  EXPECT_EQ(mobile_rename("/Photos/a.jpg", "/Photos/b.jpg", &record), 1);
  EXPECT_FALSE(sim->exists(handle, "/Photos/a.jpg"));
  EXPECT_EQ(sim->fileContents(handle, "/Photos/b.jpg"), "JPEGDATA");
  // The first rename already moved a.jpg away, so the source is missing here.
  EXPECT_EQ(mobile_rename("/Photos/a.jpg", "/Photos/c.jpg", &record), 0);
}

TEST_F(FileHelpersTest, FileSizeComesFromStSize) {
  // An expected value of 999 means that size must keep what it held before the call. The "-1" case
  // matters because plain strtoul would accept it and wrap it to a huge unsigned value.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> info;
    unsigned long expected;
  };
  const std::vector<Case> cases = {
      {"first entry", {{"st_size", "123"}, {"st_ifmt", "S_IFREG"}}, 123},
      {"later entry", {{"st_blocks", "9"}, {"st_size", "77"}}, 77},
      {"only the first st_size", {{"st_size", "5"}, {"st_size", "6"}}, 5},
      {"missing", {{"st_blocks", "9"}}, 999},
      {"not a number", {{"st_size", "abc"}}, 999},
      {"negative", {{"st_size", "-1"}}, 999},
      {"empty", {}, 999},
  };
  for (const Case& c : cases) {
    sim->setFileInfo(handle, "/Photos/a.jpg", c.info);
    unsigned long size = 999;
    getFileSize(&record, "/Photos/a.jpg", &size);
    EXPECT_EQ(size, c.expected) << c.name;
  }
  unsigned long size = 999;
  getFileSize(&record, "/Photos/none.jpg", &size);
  EXPECT_EQ(size, 999u);
  // One close per case, including those that gave no usable size; the lookup of none.jpg adds
  // none.
  EXPECT_EQ(sim->count("AFCKeyValueClose"), cases.size());
}

TEST_F(FileHelpersTest, ReadFileDeliversTheContents) {
  char* buffer = nullptr;
  unsigned long size = 0;
  readFileMobile(&record, "/Photos/a.jpg", &buffer, &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(buffer, size), "JPEGDATA");
  // The buffer belongs to the caller, who must release it.
  freexmldata(buffer);
  EXPECT_FALSE(sim->isOpen(handle, "/Photos/a.jpg"));
}

TEST_F(FileHelpersTest, ShortReadLeavesZerosBeyondWhatWasRead) {
  // The reported size now claims 12 bytes while the file still holds 8.
  sim->setFileInfo(handle, "/Photos/a.jpg", {{"st_size", "12"}});
  char* buffer = nullptr;
  unsigned long size = 0;
  readFileMobile(&record, "/Photos/a.jpg", &buffer, &size);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 8u);
  // The buffer is allocated from st_size, so all 12 bytes may be compared: 8 that were read, then
  // 4 zeros. The size handed back is the 8 bytes read, not 12.
  EXPECT_EQ(std::memcmp(buffer, "JPEGDATA\0\0\0\0", 12), 0);
  std::free(buffer);
}

TEST_F(FileHelpersTest, EmptyFileOpensNothing) {
  sim->addFile(handle, "/empty", "");
  char* buffer = reinterpret_cast<char*>(0x1);
  unsigned long size = 0;
  readFileMobile(&record, "/empty", &buffer, &size);
  EXPECT_EQ(size, 0u);
  // With a size of 0 the helper returns before touching the buffer, so a caller cannot rely on
  // getting null for an empty file.
  EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(sim->count("AFCFileRefOpen"), 0u);
}

TEST_F(FileHelpersTest, FailedOpenLogsAndLeavesTheBuffer) {
  testsupport::LogCapture log;
  sim->setResult(handle, "AFCFileRefOpen", 7);
  char* buffer = reinterpret_cast<char*>(0x1);
  unsigned long size = 0;
  readFileMobile(&record, "/Photos/a.jpg", &buffer, &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1));
  EXPECT_TRUE(log.contains("zephlin", 0, "image file open failed!\n"));
  // A failed open must end the helper there, without going on to the read and its message.
  EXPECT_EQ(log.count("image file read failed!\n"), 0u);
}

TEST_F(FileHelpersTest, EmptyReadLogsAndGivesNull) {
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  const std::vector<Case> cases = {
      {"nothing to read", [&] { sim->setFileInfo(handle, "/Photos/a.jpg", {{"st_size", "10"}}); sim->addFile(handle, "/Photos/a.jpg", ""); }},
      {"read fails", [&] { sim->setResult(handle, "AFCFileRefRead", 7); }},
      {"size beyond memory", [&] { sim->setFileInfo(handle, "/Photos/a.jpg", {{"st_size", "18446744073709551615"}}); }},
  };
  // The device state outlives a round, so contents, size and read result are restored before the
  // script runs; otherwise the failing read of one case would carry over into the next.
  for (const Case& c : cases) {
    sim->addFile(handle, "/Photos/a.jpg", "JPEGDATA");
    sim->setFileInfo(handle, "/Photos/a.jpg", {{"st_size", "8"}});
    sim->clearResult(handle, "AFCFileRefRead");
    c.script();
    // A fresh capture for each round keeps a message from an earlier case from satisfying this
    // one.
    testsupport::LogCapture log;
    char* buffer = reinterpret_cast<char*>(0x1);
    unsigned long size = 0;
    readFileMobile(&record, "/Photos/a.jpg", &buffer, &size);
    EXPECT_EQ(size, 0u) << c.name;
    // Unlike a failed open, a failure after the open overwrites the buffer pointer with null.
    EXPECT_EQ(buffer, nullptr) << c.name;
    EXPECT_TRUE(log.contains("zephlin", 0, "image file read failed!\n")) << c.name;
    EXPECT_FALSE(sim->isOpen(handle, "/Photos/a.jpg")) << c.name;
  }
}

TEST_F(FileHelpersTest, DetachedDeviceFailsEveryHelper) {
  // The record keeps its non-null handles, so the null guards pass and the failures come from the
  // device calls themselves.
  sim->detach(handle);
  EXPECT_EQ(mobile_mkdir("/x", &record), -1);
  EXPECT_EQ(mobile_fileexists("/Photos", &record), 0);
  EXPECT_EQ(mobile_direxists("/Photos", &record), 0);
  EXPECT_EQ(mobile_rename("/Photos", "/P", &record), 0);
  unsigned long size = 3;
  getFileSize(&record, "/Photos/a.jpg", &size);
  EXPECT_EQ(size, 3u);
}

}  // namespace
