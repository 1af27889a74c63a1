// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/iipodmedium.h>

#include "diskmode/mounted_volumes.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>

// The volume scanner: a detached thread that watches the mounted removable
// media, asks the manager to add a device for a newly mounted volume with an
// "iPod_Control" entry at its top, and to remove the device of a volume that
// went away (one per pass). Between passes it sleeps until the system's mount
// table changes (a source that cannot signal its changes is looked at every
// 500 microseconds). A volume is what is mounted at a path: another file
// system mounted over the path is the old volume leaving and a new one
// arriving.
class CheckIPodThread {
 public:
  explicit CheckIPodThread(IIPodMedium* medium);
  virtual ~CheckIPodThread();
  // Starts the thread; 0 on success, else the thread-creation error. A
  // scanner that is already running is left as it is and gives 0.
  virtual int Run();

  IIPodMedium* getMedium() const;
  // Asks the thread to finish and returns once it has (it wakes at once and
  // says so: no polling). Takes effect at once, also inside a pass: once
  // asked, the thread asks the manager for nothing more. Called on the
  // scanner thread itself (from a listener), it only asks and returns.
  void Stop();
  bool GetExitFlag();
  void SetExitFlag(bool value);

  static void* CheckIPodFunction(void* scanner);

 private:
  // What the thread works on. Shared with the thread so that a stop asked for
  // from inside the thread never leaves it on freed memory.
  struct State {
    IIPodMedium* medium = nullptr;
    zephlin::Mutex mutex;
    // Set by a stop, cleared by the thread as it ends (the acknowledgement
    // Stop waits for on `ended`).
    bool exitFlag ZEPHLIN_GUARDED_BY(mutex) = false;
    unsigned long threadId ZEPHLIN_GUARDED_BY(mutex) = 0;
    std::condition_variable ended;
    QList<ScannedVolume> seenVolumes;  // the volumes found so far; the thread's own
    VolumeChangeWait wait;
  };
  // One pass; true when it dropped a volume that went away.
  static bool checkIPod(State& state);
  static bool checkVolumeState(State& state, const ScannedVolume& volume);
  static bool maybeAddIpod(State& state, const ScannedVolume& volume);
  static void dropVolume(State& state, int index);
  static bool readExitFlag(State& state);
  static void writeExitFlag(State& state, bool value);

  std::shared_ptr<State> m_state;
  bool m_running = false;
};
