// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diskmode/check_ipod_thread.h"

#include <zephlin/disk_description.h>

#include "diskmode/probe_threads.h"
#include "manager/disk_arrival.h"

#include <supportkit/log.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace {

// The bytes of a path as a log can show them: printable ASCII as it is,
// every other byte as \xNN.
std::string escapedBytes(const QByteArray& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

struct ThreadStart {
  std::shared_ptr<void> keepAlive;
  void* state;
};

}  // namespace

CheckIPodThread::CheckIPodThread(IIPodMedium* medium) : m_state(std::make_shared<State>()) {
  m_state->medium = medium;
}

CheckIPodThread::~CheckIPodThread() = default;

IIPodMedium* CheckIPodThread::getMedium() const { return m_state->medium; }

bool CheckIPodThread::readExitFlag(State& state) {
  zephlin::MutexLock lock(state.mutex);
  return state.exitFlag;
}

void CheckIPodThread::writeExitFlag(State& state, bool value) {
  zephlin::MutexLock lock(state.mutex);
  state.exitFlag = value;
}

bool CheckIPodThread::GetExitFlag() { return readExitFlag(*m_state); }
void CheckIPodThread::SetExitFlag(bool value) { writeExitFlag(*m_state, value); }

int CheckIPodThread::Run() {
  if (m_running) return 0;
  writeExitFlag(*m_state, false);
  auto* start = new ThreadStart{m_state, m_state.get()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &CheckIPodThread::CheckIPodFunction, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return rc;
  }
  Log("CHKIPOD", 1, "started the thread");
  m_running = true;
  return 0;
}

void CheckIPodThread::Stop() {
  if (!m_running) return;
  State& state = *m_state;
  writeExitFlag(state, true);
  state.wait.wake();  // the thread may be sleeping until the next change
  {
    zephlin::MutexLock lock(state.mutex);
    const bool onScannerThread = state.threadId == static_cast<unsigned long>(pthread_self());
    if (!onScannerThread)
      while (state.exitFlag) state.ended.wait(lock.native());
  }
  m_running = false;
}

void* CheckIPodThread::CheckIPodFunction(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  if (!start) return nullptr;
  std::shared_ptr<void> keepAlive = std::move(start->keepAlive);
  auto* state = static_cast<State*>(start->state);
  delete start;
  if (!state || !state->medium) return nullptr;

  {
    zephlin::MutexLock lock(state->mutex);
    state->threadId = static_cast<unsigned long>(pthread_self());
  }

  // The first volume's probe finds a thread waiting for it (without one it
  // starts its own); readied here, not in the host's call that started
  // the scanner.
  probethreads::prepare();
  Log("CHKIPOD", 1, "start to scan");
  while (!readExitFlag(*state)) {
    const bool departed = checkIPod(*state);
    if (readExitFlag(*state)) break;
    // A pass drops at most one departed volume, so after one the next pass
    // follows the usual pause. Otherwise a pass over an unchanged list does
    // nothing: the thread sleeps until the list may have changed.
    if (departed)
      state->wait.pause();
    else
      state->wait.wait(nextDeadline(*state));
  }
  zephlin::MutexLock lock(state->mutex);
  state->exitFlag = false;  // the acknowledgement Stop waits for
  state->ended.notify_all();
  return nullptr;
}

std::vector<ScannedVolume> CheckIPodThread::currentList(State& state, bool addedFirst, bool& listChanged) {
  using Seconds = std::chrono::duration<double>;
  // Of a core, for the scanner and its probes: 9 %, leaving room below a
  // tenth for what no thread's clock counts (a thread's start and end in the
  // kernel, the wake-ups before a thread runs).
  constexpr double kShare = 0.09;
  constexpr Seconds kBurst{0.15};
  // A reading held back waits until the credit is this much above zero
  // again, not just back at zero: the wake-up and the pass that find it
  // there spend some, and would otherwise hold the reading back once more,
  // wake after a few microseconds, and so on without end.
  constexpr Seconds kResume{0.0001};
  listChanged = false;
  const auto now = std::chrono::steady_clock::now();
  state.readCredit = std::min(kBurst, state.readCredit + Seconds(now - state.creditAt) * kShare);
  state.creditAt = now;
  chargeWork(state);
  if (state.readCredit.count() <= 0) {
    state.readHeldBack = true;
    state.readAllowedAt = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    Seconds((kResume - state.readCredit).count() / kShare));
    return state.lastList;
  }
  state.readHeldBack = false;
  unsigned long long generation = 0;
  bool whole = true;
  std::vector<ScannedVolume> fresh =
      addedFirst ? scannedVolumesAddedFirst(generation, whole) : scannedVolumes(&generation);
  chargeWork(state);
  if (generation != state.generation) {
    listChanged = true;
    state.generation = generation;
    state.lastList = fresh;
    state.lastListWhole = whole;
  }
  return fresh;
}

bool CheckIPodThread::checkIPod(State& state) {
  // Probes that ended are announced first, so that the reading of the list
  // that follows (at thousands of mounts the longest part of a pass) never
  // holds up an arrival.
  collectProbes(state);
  if (readExitFlag(state)) return false;  // a listener asked for a stop
  bool listChanged = false;
  std::vector<ScannedVolume> fresh = currentList(state, true, listChanged);
  if (!state.lastListWhole) {
    // The mounts made since the last reading, read alone: their volumes are
    // tested at once. Which volumes left only the whole list tells: it is
    // read in the pass after their probes end (each end wakes the scanner),
    // or kWholeListDelay from now at the latest.
    const size_t probing = state.probes.size();
    if (!startArrivals(state, fresh)) return false;
    if (state.probes.size() > probing) {
      state.wholeListDue = std::chrono::steady_clock::now() + kWholeListDelay;
      return false;
    }
    bool changedAgain = false;
    fresh = currentList(state, false, changedAgain);
    listChanged = listChanged || changedAgain;
  }
  state.wholeListDue = std::chrono::steady_clock::time_point::max();
  if (!startArrivals(state, fresh)) return false;
  const auto mounted = [&fresh](const QByteArray& key) { return isListed(fresh, key); };
  // A volume given up is tried again once the list changed, if its last
  // probe has returned by then; one still stuck is not joined by another.
  if (listChanged) {
    for (const ScannedVolume& seen : state.seenVolumes) {
      const auto given = state.givenUp.find(seen.key);
      if (given == state.givenUp.end()) continue;
      if (given->second && given->second->stage() != VolumeProbe::Stage::Done) continue;
      state.givenUp.erase(given);
      startProbe(state, seen);
    }
  }
  for (int i = 0; i < state.seenVolumes.size(); ++i) {
    if (mounted(state.seenVolumes.at(i).key)) continue;
    if (readExitFlag(state)) return false;
    dropVolume(state, i);
    return true;  // at most one departure per pass
  }
  return false;
}

bool CheckIPodThread::startArrivals(State& state, const std::vector<ScannedVolume>& fresh) {
  const auto mounted = [&fresh](const QByteArray& key) { return isListed(fresh, key); };
  for (const ScannedVolume& volume : fresh) {
    // A stop asked for by a listener ends the pass here.
    if (readExitFlag(state)) return false;
    if (isSeen(state, volume)) continue;
    // Something else is mounted where a known volume was: the old one leaves
    // before the new one arrives, so the manager never holds two at one path.
    // Whether it left, only the whole list says: the volume is tested after
    // that list was read.
    const auto samePath = [&volume](const ScannedVolume& seen) { return seen.bytes == volume.bytes; };
    if (!state.lastListWhole && std::any_of(state.seenVolumes.begin(), state.seenVolumes.end(), samePath)) continue;
    for (int i = 0; i < state.seenVolumes.size(); ++i) {
      const ScannedVolume& seen = state.seenVolumes.at(i);
      if (samePath(seen) && !mounted(seen.key)) {
        dropVolume(state, i);
        break;
      }
    }
    if (readExitFlag(state)) return false;
    state.seenVolumes.append(volume);
    startProbe(state, volume);
  }
  return true;
}

void CheckIPodThread::startProbe(State& state, const ScannedVolume& volume) {
  std::shared_ptr<VolumeProbe> probe =
      VolumeProbe::start(volume.bytes, volume.path, describeDiskDevicesOnArrival(), state.wait.waker());
  if (probe) {
    state.uncharged.push_back(probe);
    state.probes[volume.key] = std::move(probe);
    return;
  }
  Log("CHKIPOD", 0,
      "could not test the volume at %s: no thread could be started; it is tried again when the mount table changes",
      escapedBytes(volume.bytes).c_str());
  state.givenUp[volume.key] = nullptr;  // no probe in flight
}

void CheckIPodThread::outsideBudget(State& state, const std::function<void()>& announce) {
  const std::chrono::nanoseconds before = threadCpuTime();
  announce();
  state.cpuCharged += threadCpuTime() - before;
}

void CheckIPodThread::chargeWork(State& state) {
  // The scanner thread's own time since the last charge: its readings, its
  // passes, the probes' starts and the announcements.
  const std::chrono::nanoseconds used = threadCpuTime();
  state.readCredit -= std::chrono::duration<double>(used - state.cpuCharged);
  state.cpuCharged = used;
  auto& list = state.uncharged;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&state](const std::shared_ptr<VolumeProbe>& probe) {
                              if (probe->stage() != VolumeProbe::Stage::Done) return false;
                              state.readCredit -= std::chrono::duration<double>(probe->cpuTime());
                              return true;
                            }),
             list.end());
}

void CheckIPodThread::collectProbes(State& state) {
  if (state.probes.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // In the order the volumes were first seen; a listener may stop the
  // scanner (or change nothing) between two of them.
  const QList<ScannedVolume> seen = state.seenVolumes;
  for (const ScannedVolume& volume : seen) {
    if (readExitFlag(state)) return;
    const auto it = state.probes.find(volume.key);
    if (it == state.probes.end()) continue;
    const std::shared_ptr<VolumeProbe> probe = it->second;
    const VolumeProbe::Stage stage = probe->stage();
    if (stage == VolumeProbe::Stage::Done) {
      state.probes.erase(it);
      if (probe->isIPod())
        outsideBudget(state, [&] { maybeAddIpod(state, volume, *probe); });
      else
        Log("CHKIPOD", 2, "no iPod_Control at %s", escapedBytes(volume.bytes).c_str());
      continue;
    }
    if (now < probe->deadline()) continue;
    state.probes.erase(it);
    state.givenUp[volume.key] = probe;
    const bool checking = stage == VolumeProbe::Stage::Checking;
    Log("CHKIPOD", 0, "gave up on the volume at %s: %s within %d s; it is tried again when the mount table changes",
        escapedBytes(volume.bytes).c_str(),
        checking ? "its test for iPod_Control did not end" : "its description was not read",
        static_cast<int>((checking ? VolumeProbe::kCheckBound : VolumeProbe::kDescribeBound).count()));
  }
}

std::chrono::steady_clock::time_point CheckIPodThread::nextDeadline(const State& state) {
  auto first = std::min(state.wholeListDue,
                        state.readHeldBack ? state.readAllowedAt : std::chrono::steady_clock::time_point::max());
  for (const auto& entry : state.probes) first = std::min(first, entry.second->deadline());
  return first;
}

void CheckIPodThread::dropVolume(State& state, int index) {
  const ScannedVolume seen = state.seenVolumes.takeAt(index);
  // A probe still under way is left to finish on its own.
  state.probes.erase(seen.key);
  state.givenUp.erase(seen.key);
  // A path without text never got a device.
  if (!seen.path.isEmpty()) outsideBudget(state, [&] { state.medium->removeIPodByMountPoint(seen.path); });
}

bool CheckIPodThread::isListed(const std::vector<ScannedVolume>& list, const QByteArray& key) {
  return std::any_of(list.begin(), list.end(), [&key](const ScannedVolume& v) { return v.key == key; });
}

bool CheckIPodThread::isSeen(const State& state, const ScannedVolume& volume) {
  return std::any_of(state.seenVolumes.begin(), state.seenVolumes.end(),
                     [&volume](const ScannedVolume& seen) { return seen.key == volume.key; });
}

bool CheckIPodThread::maybeAddIpod(State& state, const ScannedVolume& volume, VolumeProbe& probe) {
  if (volume.path.isEmpty()) {
    Log("CHKIPOD", 0, "skipped the iPod volume at %s: its mount path is not UTF-8, so it cannot be named",
        escapedBytes(volume.bytes).c_str());
    return false;
  }
  Log("CHKIPOD", 1, "iPod_Control exist");
  if (probe.described()) {
    const DiskDescription description = probe.takeDescription();
    manager::addDiskDevice(state.medium, volume.path, &description);
  } else {
    manager::addDiskDevice(state.medium, volume.path, nullptr);
  }
  return true;
}
