// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The C interface's listener on the manager: the handles of the devices
// present, the host's callbacks, and the device objects waiting to be
// destroyed (not exported).
#include "c_device.h"

#include <zephlin/listener.h>

#include <atomic>
#include <thread>
#include <vector>

namespace cbind {

// While it lives, this thread counts as inside a host callback: start, stop
// and the demo scene refuse, and unregistrations do not wait.
class CallbackScope {
 public:
  CallbackScope();
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
};

// Frees the registrations of iPods plugged in but not mounted that were
// removed from inside their calls (nothing from inside a call).
void freeUnmountedCallbacks();

class Registry : public IPodListener {
 public:
  static Registry& instance();

  // Does the host's part of each event (handles, descriptions of disk-mode
  // devices, listing them), then calls the host's callbacks, then lets go
  // of a device that is gone.
  void onEvent(IPod_Event_Type event, IIPod* object) override;

  zephlin_callback* addCallback(zephlin_event_fn fn, void* user);
  void removeCallback(zephlin_callback* registration);
  // Frees the registrations removed from inside callbacks.
  void freeUnregistered();

  // References to the handles present, in the order first heard of.
  std::vector<zephlin_device*> present();
  // How many handles are present, and how many of them have settled (their
  // arrival came to an end: added, refused, or waiting in a mode).
  size_t presentCount();
  size_t settledCount();
  // Takes every handle present out of the registry, with its reference.
  std::vector<zephlin_device*> takeAll();
  // An object whose handle went during a delivery: destroyed later, by
  // reap, since the manager may still be finishing that delivery.
  void retire(IIPod* object);
  // Destroys the retired objects: those retired by an earlier event of this
  // thread, or every one (`anyThread`, from outside any delivery).
  void reap(bool anyThread);


 private:
  struct Retired {
    IIPod* object;
    std::thread::id thread;
  };
  zephlin_device* handleFor(IIPod* object, int event);
  void forget(zephlin_device* handle);

  zephlin::Mutex m_mutex;  // after handles' use locks, before their text locks
  std::vector<zephlin_device*> m_present ZEPHLIN_GUARDED_BY(m_mutex);
  std::vector<Retired> m_retired ZEPHLIN_GUARDED_BY(m_mutex);
  std::vector<IPodListener*> m_unregistered ZEPHLIN_GUARDED_BY(m_mutex);
  // The host's callbacks, each as a listener.
  Distributor m_callbacks;
};

}  // namespace cbind
