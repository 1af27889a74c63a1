// SPDX-License-Identifier: LGPL-2.1-or-later
// Points libusbmuxd at a private socket for the whole test process.
#include "peer_environment.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace testpeer {

namespace {

std::string g_directory;

void removeFiles(bool all) {
  DIR* dir = ::opendir(g_directory.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (all || (name.size() > 6 && name.compare(name.size() - 6, 6, ".plist") == 0)) names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) ::unlink((g_directory + "/" + name).c_str());
}

class PeerEnvironment : public ::testing::Environment {
 public:
  // Runs before any test, while the process has a single thread, so the
  // variables are set before libusbmuxd or libimobiledevice read them.
  void SetUp() override {
    char pattern[] = "/tmp/zimd.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    g_directory = made;
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + g_directory + "/usbmuxd.sock").c_str(), 1);
    ::setenv("HOME", g_directory.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", g_directory.c_str(), 1);
  }
  void TearDown() override {
    removeFiles(true);
    ::rmdir(g_directory.c_str());
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

}  // namespace

const std::string& peerDirectory() { return g_directory; }

void clearPairRecords() { removeFiles(false); }

}  // namespace testpeer
