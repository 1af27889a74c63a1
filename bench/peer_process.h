// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The usbmuxd peer of the tests, serving from a process of its own, as
// usbmuxd and the phones do: the measuring process then holds only the
// host's side of each connection (libusbmuxd and libimobiledevice wait with
// select(), which takes descriptors below 1024 only).

#include <chrono>
#include <string>

#include <sys/types.h>

namespace bench {

// The identifier of the index-th phone of the peer.
std::string peerPhoneUdid(int index);

// Points libusbmuxd at a fresh private directory (USBMUXD_SOCKET_ADDRESS,
// HOME, XDG_CONFIG_HOME), to be called while the process has one thread;
// gives the directory, empty on failure.
std::string makePeerDirectory(const char* prefix);
// Removes the directory and what the peer left in it.
void removePeerDirectory(const std::string& directory);

// A peer serving `phones` paired phones ("12.4", each answering `latency`
// late) in `directory`, from a child process that serves until stop().
class PeerProcess {
 public:
  PeerProcess(const std::string& directory, int phones, std::chrono::milliseconds latency);
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool running() const { return m_pid > 0; }
  void stop();

 private:
  pid_t m_pid = -1;
  int m_stopFd = -1;
};

}  // namespace bench
