// SPDX-License-Identifier: LGPL-2.1-or-later
// The tests' usbmuxd peer in a child process.
#include "peer_process.h"

#include "test_peer.h"

#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

std::string peerPhoneUdid(int index) {
  char text[64];
  // The number is padded to 16 hex digits, so index 1 gives 00008030-000000001a2b0001. Parent and
  // child each work out the same identifier from the index alone.
  std::snprintf(text, sizeof text, "00008030-%016x", 0x1a2b0000 + index);
  return text;
}

std::string makePeerDirectory(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern holds the real path.
  if (!::mkdtemp(&pattern[0])) return {};
  ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + pattern + "/usbmuxd.sock").c_str(), 1);
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
  return pattern;
}

void removePeerDirectory(const std::string& directory) {
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ::unlink((directory + "/" + entry->d_name).c_str());
    ::closedir(dir);
  }
  ::rmdir(directory.c_str());
}

PeerProcess::PeerProcess(const std::string& directory, int phones, std::chrono::milliseconds latency) {
  // The child reports its start with one byte on ready; nothing is ever written to halt, whose
  // closing is the signal to stop.
  int ready[2], halt[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(halt) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return;
  // The child must drop its own copy of halt's write end, or its read below would never see the
  // end of the pipe.
  if (pid == 0) {
    ::close(ready[0]);
    ::close(halt[1]);
    testpeer::Peer peer(directory);
    for (int i = 0; i < phones; ++i) {
      testpeer::Device device = testpeer::phone("12.4");
      device.udid = peerPhoneUdid(i);
      device.muxId = static_cast<uint32_t>(i + 1);
      device.pairError.clear();
      device.latency = latency;
      plist_dict_set_item(device.defaultDomain, "UniqueDeviceID", plist_new_string(device.udid.c_str()));
      peer.setPairRecord(device.udid, "BENCH-HOST");
      peer.attach(std::move(device));
    }
    const char byte = peer.start() ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    char ignored;
    while (::read(halt[0], &ignored, 1) > 0) {
    }
    peer.stop();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(halt[0]);
  char byte = 0;
  // A child that dies before writing gives a read of 0 here, which counts as a failed start.
  const bool started = ::read(ready[0], &byte, 1) == 1 && byte == 1;
  ::close(ready[0]);
  m_pid = pid;
  m_stopFd = halt[1];
  if (!started) stop();
}

void PeerProcess::stop() {
  // The destructor may follow an explicit stop(), so a second call does nothing. The pipe is
  // closed before the wait, since the child leaves its loop only then.
  if (m_pid <= 0) return;
  ::close(m_stopFd);
  ::waitpid(m_pid, nullptr, 0);
  m_pid = -1;
  m_stopFd = -1;
}

}  // namespace bench
