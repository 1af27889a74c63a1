// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's plain entry points and the one manager of the process.
#include <zephlin/entry.h>
#include <zephlin/ipodmedium.h>

#include <mobilebridge/bridge.h>

#include <QString>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<IIPodMedium*> g_IPodMedium{nullptr};
}

extern "C" {

const char* DLLVersion() { return "1.0.9"; }

void Initialize_Corvane() {
  if (g_IPodMedium.load()) return;
  g_IPodMedium.store(new IPodMedium());
}

void Uninitialize_Corvane() {
  IIPodMedium* medium = g_IPodMedium.load();
  if (!medium) return;
  medium->stopDetect();
  // GetIPodMedium gives null from here on, so generation lookups that run
  // while the manager shuts down find no manager instead of a dying one.
  g_IPodMedium.store(nullptr);
  // A device hung in its work keeps the manager until that work returns;
  // Uninitialize_Corvane itself waits a bounded time only.
  if (auto* manager = dynamic_cast<IPodMedium*>(medium)) {
    if (!manager->finishDeviceWork()) return;
  }
  delete medium;
}

IIPodMedium* GetIPodMedium() { return g_IPodMedium.load(); }

const char* itunesVersion() { return getiTunesVersion(); }

int setiTunesVer(const char* version) { return setiTunesVersion(version); }

void setMobileLibPath(const char* path) {
  const QString text = path ? QString::fromUtf8(path) : QString();
  amSetMobileLibPath(text);
}

void freexmldata(void* buffer) { std::free(buffer); }

}  // extern "C"
