// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The devices usbmuxd announces, watched on a "Listen" connection of the
// library's own (imd_mux_protocol.h reads its packets), in place of
// libusbmuxd 2.0.2's event thread. That thread is ended by cancellation,
// which may strike while it sends its request or reads an answer: each such
// stop leaks the request and its text, and what it had read. Its reads of a
// packet allocate whatever length the peer announces, and its messages
// reach libplist without the parsing gate.
//
// One thread per watch. It sleeps in poll() on the connection and on its
// stop; while usbmuxd is not there, on inotify in the socket's folder until
// the socket appears (a TCP address, a folder that cannot be watched or a
// socket that is there but refuses are tried again each second). A packet
// begun must be whole within 5 s and the answer to "Listen" come within
// 5 s, or the connection is given up. A lost connection (usbmuxd exits, a
// packet that cannot be read) reports every device of it removed before the
// watch waits for usbmuxd again.

#include "imd_mux_protocol.h"

#include <mobilebridge/usbmuxd_address.h>

#include <functional>
#include <memory>

namespace mobilebridge {
namespace imd {

class MuxWatch {
 public:
  using Listener = std::function<void(MuxChange change, const MuxDevice& device)>;

  explicit MuxWatch(UsbmuxdAddress address);
  ~MuxWatch();
  MuxWatch(const MuxWatch&) = delete;
  MuxWatch& operator=(const MuxWatch&) = delete;

  // Starts the thread, which reports each change through `listener`.
  // kAMDNoResourcesError when the thread or its descriptors cannot be had;
  // 0 on success, and when already started.
  int start(Listener listener);
  // Ends the thread, then reports every device still announced as removed,
  // on the calling thread. When it returns the listener is not running and
  // will not be called again. Not to be called from the listener.
  void stop();

 private:
  struct State;
  const UsbmuxdAddress m_address;
  std::shared_ptr<State> m_state;
};

}  // namespace imd
}  // namespace mobilebridge
