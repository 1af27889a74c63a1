// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diskmode/check_ipod_thread.h"

#include "diskmode/mounted_volumes.h"

#include <zephlin/volume_source.h>

#include <supportkit/log.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <pthread.h>
#include <unistd.h>

namespace {

// Guards the exit flag of every scanner.
pthread_mutex_t mutex_t = PTHREAD_MUTEX_INITIALIZER;

constexpr useconds_t kPassPauseMicros = 500;

// Longest sleep of an idle scanner whose volume source signals its changes;
// a change, a stop or a new source ends it at once.
constexpr std::chrono::milliseconds kIdleWaitCap(100);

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
  pthread_mutex_lock(&mutex_t);
  const bool value = state.exitFlag;
  pthread_mutex_unlock(&mutex_t);
  return value;
}

void CheckIPodThread::writeExitFlag(State& state, bool value) {
  pthread_mutex_lock(&mutex_t);
  state.exitFlag = value;
  pthread_mutex_unlock(&mutex_t);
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
  writeExitFlag(*m_state, true);
  wakeVolumeWaiters();  // the thread may be sleeping until the next change
  pthread_mutex_lock(&mutex_t);
  const bool onScannerThread = m_state->threadId == static_cast<unsigned long>(pthread_self());
  pthread_mutex_unlock(&mutex_t);
  if (!onScannerThread) {
    while (readExitFlag(*m_state)) usleep(kPassPauseMicros);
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

  pthread_mutex_lock(&mutex_t);
  state->threadId = static_cast<unsigned long>(pthread_self());
  pthread_mutex_unlock(&mutex_t);

  Log("CHKIPOD", 1, "start to scan");
  while (!readExitFlag(*state)) {
    const bool departed = checkIPod(*state);
    // A pass drops at most one departed volume, so after one the next pass
    // follows the usual pause. Otherwise a pass over an unchanged list does
    // nothing: where the source can tell when its list changes, the thread
    // sleeps until then; a source that cannot is looked at every pause.
    if (departed || !waitForVolumeChange(kIdleWaitCap)) usleep(kPassPauseMicros);
  }
  writeExitFlag(*state, false);  // the acknowledgement Stop waits for
  return nullptr;
}

bool CheckIPodThread::checkIPod(State& state) {
  QStringList fresh;
  get_mounted_volumes(fresh);
  for (const QString& path : fresh) {
    if (!checkVolumeState(state, path)) maybeAddIpod(state, path);
  }
  for (int i = 0; i < state.seenVolumes.size(); ++i) {
    const QString path = state.seenVolumes.at(i);
    if (fresh.contains(path)) continue;
    state.medium->removeIPodByMountPoint(path);
    state.seenVolumes.removeAt(i);
    return true;  // at most one departure per pass
  }
  return false;
}

bool CheckIPodThread::checkVolumeState(State& state, const QString& path) {
  if (state.seenVolumes.contains(path)) return true;
  state.seenVolumes.append(path);
  return false;
}

bool CheckIPodThread::maybeAddIpod(State& state, const QString& volume) {
  const QString marker = volume + "/" + "iPod_Control";
  if (!QDir(marker).exists() && !QFileInfo::exists(marker)) return false;
  Log("CHKIPOD", 1, "iPod_Control exist");
  state.medium->addIPodByMountPoint(volume, IIPod::DEVICE_TYPE_DISK, nullptr);
  return true;
}
