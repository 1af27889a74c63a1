// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/annotated_mutex.h>
#include <zephlin/iipodmedium.h>

#include "diskmode/mounted_volumes.h"
#include "diskmode/volume_probe.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>

// The volume scanner: a detached thread that watches the mounted removable
// media, asks the manager to add a device for a newly mounted volume with an
// "iPod_Control" entry at its top, and to remove the device of a volume that
// went away (one per pass). Between passes it sleeps until the system's mount
// table changes (a source that cannot signal its changes is looked at every
// 500 microseconds). A volume is what is mounted at a path: another file
// system mounted over the path is the old volume leaving and a new one
// arriving.
//
// No file-system call runs on the scanner thread: each new volume is tested
// for "iPod_Control" and, when describing on arrival is on, described on a
// probe thread (VolumeProbe), and the scanner adds the device when the
// probe is done, on the scanner thread. A volume whose test does not end
// within VolumeProbe::kCheckBound (5 s), or whose description is not read
// within VolumeProbe::kDescribeBound (10 s), is given up with one log line
// and tried again once the mount table (the source's list) changes after its
// probe has returned; meanwhile every other volume is tested as usual, and a
// stop never waits for a probe (a probe stuck for ever is left behind).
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
    // The thread's own, below.
    QList<ScannedVolume> seenVolumes;  // the volumes found so far
    std::map<QByteArray, std::shared_ptr<VolumeProbe>> probes;  // by key: seen volumes under test
    std::map<QByteArray, std::shared_ptr<VolumeProbe>> givenUp;  // by key: seen volumes given up, and their probe (null: none)
    unsigned long long generation = 0;  // of the list last read
    // Changes that come faster than the list can be read are taken together:
    // the scanner and the probes it starts may use 9 % of a core over any
    // stretch, with a burst of up to 50 ms allowed at once (readCredit,
    // earned at 9 % of the time that passes, spent by the processor time
    // of this thread and of each probe once it ends). While the credit is
    // spent the next reading waits until readAllowedAt, and passes in
    // between (a probe that ended) work on the last list.
    std::vector<ScannedVolume> lastList;
    // Whether lastList is the whole list, not the mounts added alone: only
    // the whole list tells that a volume left. When it is not, the whole
    // list is read by wholeListDue (max(): not owed).
    bool lastListWhole = true;
    std::chrono::steady_clock::time_point wholeListDue = std::chrono::steady_clock::time_point::max();
    // Probes started and not yet charged to readCredit: each is charged
    // when it ends, whether or not its volume is still there.
    std::vector<std::shared_ptr<VolumeProbe>> uncharged;
    // This thread's processor time when it was last charged, moved on past
    // the announcements (the host's listeners run inside them).
    std::chrono::nanoseconds cpuCharged{0};
    std::chrono::duration<double> readCredit{0.05};
    std::chrono::steady_clock::time_point creditAt = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point readAllowedAt;
    bool readHeldBack = false;  // a pass did not read the list: it may have changed meanwhile
    VolumeChangeWait wait;
  };
  // One pass; true when it dropped a volume that went away.
  static bool checkIPod(State& state);
  static bool isListed(const std::vector<ScannedVolume>& list, const QByteArray& key);
  static bool isSeen(const State& state, const ScannedVolume& volume);
  // Tests each volume of `fresh` not seen before; false when a stop was
  // asked for meanwhile.
  static bool startArrivals(State& state, const std::vector<ScannedVolume>& fresh);
  static void startProbe(State& state, const ScannedVolume& volume);
  // Adds the devices of finished probes and gives up the overdue ones.
  static void collectProbes(State& state);
  // Takes the processor time this thread used since the last call, and
  // that of every probe that ended meanwhile, out of the reading credit.
  static void chargeWork(State& state);
  // Runs `announce` (an arrival or a departure told to the manager) with its
  // processor time left out of the budget: the host's listeners run inside.
  static void outsideBudget(State& state, const std::function<void()>& announce);
  static bool maybeAddIpod(State& state, const ScannedVolume& volume, VolumeProbe& probe);
  // The list to work on in this pass (read again if it may have changed and
  // the hold-off allows; with `addedFirst`, the mounts added alone first,
  // see scannedVolumesAddedFirst), and whether it was read anew.
  static std::vector<ScannedVolume> currentList(State& state, bool addedFirst, bool& listChanged);
  // When the first probe under way runs past its bound, or a list held back
  // may be read; max() when neither.
  static std::chrono::steady_clock::time_point nextDeadline(const State& state);
  static void dropVolume(State& state, int index);
  static bool readExitFlag(State& state);
  static void writeExitFlag(State& state, bool value);

  // How long the whole list may wait for the probes of the volumes a
  // reading of the mounts added alone found; a volume that left meanwhile
  // is seen to leave no later than that.
  static constexpr std::chrono::milliseconds kWholeListDelay{20};

  std::shared_ptr<State> m_state;
  bool m_running = false;
};
