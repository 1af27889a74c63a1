// SPDX-License-Identifier: LGPL-2.1-or-later
// The demo scene for C hosts: loaded from libzephlin-demo.so, beside the
// library in its folder "zephlin", and played against the handles of the
// devices present.
#include "c_registry.h"

#include <supportkit/log.h>

#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

// Loads the scene from a separate shared object with dlopen and drives it through function
// pointers looked up by name, so this code needs no link to that module. Opening fills the handle
// and creates the module's own state. Playing then walks the module's moves one at a time, polling
// the shared device registry until each has taken effect before starting the next. Closing ends
// the module's state and frees the handle, which must not be used afterwards.
struct zephlin_demo {
  void* library = nullptr;
  void* module = nullptr;
  void (*close)(void*) = nullptr;
  size_t (*moves)(void*, int) = nullptr;
  const char* (*move)(void*, int, size_t, int*, size_t*) = nullptr;
  void (*act)(void*, int, size_t) = nullptr;
  const char* (*volume)(void*) = nullptr;
};

namespace {

// Generous: a sanitizer build runs the scene many times slower.
constexpr std::chrono::seconds kMoveTimeout(30);
constexpr std::chrono::milliseconds kPoll(5);

// The module's path: "<folder of this library>/zephlin/<its name>-demo.so",
// so that each variant of the library finds its own.
std::string modulePath() {
  Dl_info info{};
  // The address of a function defined here makes dladdr name the file holding this code. An empty
  // result tells the opener to skip dlopen.
  if (!dladdr(reinterpret_cast<void*>(&zephlin_demo_open), &info) || !info.dli_fname) return std::string();
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
  std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
  // Cutting at the first ".so" also drops a version suffix: "/opt/lib/libzephlin.so.1" gives
  // "/opt/lib/zephlin/libzephlin-demo.so".
  const size_t so = name.find(".so");
  if (so != std::string::npos) name.resize(so);
  return folder + "/zephlin/" + name + "-demo.so";
}

// T is deduced from the destination pointer and nothing checks it against the module, so those
// pointer types must match the functions the module exports.
template <typename T>
bool resolve(void* library, const char* name, T& out) {
  out = reinterpret_cast<T>(dlsym(library, name));
  return out != nullptr;
}

}  // namespace

extern "C" {

// The caller's pointer is written only on success; every error return leaves it as it was.
zephlin_error zephlin_demo_open(zephlin_demo** demo) {
  if (!demo) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  if (cbind::inDelivery()) return ZEPHLIN_ERROR_IN_CALLBACK;
  const std::string path = modulePath();
  // RTLD_NOW makes a missing function dependency fail here instead of in the middle of a scene.
  void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return ZEPHLIN_ERROR_UNAVAILABLE;
  auto* d = new zephlin_demo;
  d->library = library;
  void* (*open)(char*, size_t) = nullptr;
  if (!resolve(library, "zephlin_demo_module_open", open) || !resolve(library, "zephlin_demo_module_close", d->close) ||
      !resolve(library, "zephlin_demo_module_moves", d->moves) || !resolve(library, "zephlin_demo_module_move", d->move) ||
      !resolve(library, "zephlin_demo_module_act", d->act) || !resolve(library, "zephlin_demo_module_volume", d->volume)) {
    dlclose(library);
    delete d;
    return ZEPHLIN_ERROR_UNAVAILABLE;
  }
  char error[256] = {0};
  d->module = open(error, sizeof error);
  if (!d->module) {
    Log("zephlin", 0, "the demo scene could not be installed: %s", error);
    dlclose(library);
    delete d;
    return ZEPHLIN_ERROR_UNAVAILABLE;
  }
  *demo = d;
  return ZEPHLIN_OK;
}

// Blocks the calling thread for the whole scene. The narrator is optional and is called before its
// move is carried out.
zephlin_error zephlin_demo_play(zephlin_demo* demo, int departures, unsigned pause_ms, zephlin_demo_fn narrate,
                                void* user_data) {
  if (!demo) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  if (cbind::inDelivery()) return ZEPHLIN_ERROR_IN_CALLBACK;
  cbind::Registry& registry = cbind::Registry::instance();
  const size_t count = demo->moves(demo->module, departures);
  for (size_t i = 0; i < count; ++i) {
    int settled = 0;
    size_t goal = 0;
    const char* what = demo->move(demo->module, departures, i, &settled, &goal);
    if (narrate) narrate(what, user_data);
    demo->act(demo->module, departures, i);
    // The goal is a floor for settled devices and a ceiling for present ones: with a goal of 2,
    // the first waits for 2 or more, the second for 2 or fewer.
    const auto met = [&] { return settled ? registry.settledCount() >= goal : registry.presentCount() <= goal; };
    // Each move gets a fresh deadline, so the limit is not one for the whole scene. A timeout
    // stops there and leaves the moves already made in place.
    const auto deadline = std::chrono::steady_clock::now() + kMoveTimeout;
    while (!met()) {
      if (std::chrono::steady_clock::now() >= deadline) return ZEPHLIN_ERROR_DEVICE;
      std::this_thread::sleep_for(kPoll);
    }
    registry.reap(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return ZEPHLIN_OK;
}

const char* zephlin_demo_ipod_volume(zephlin_demo* demo) { return demo ? demo->volume(demo->module) : ""; }

void zephlin_demo_close(zephlin_demo* demo) {
  if (!demo) return;
  demo->close(demo->module);
  // The module stays loaded: code of it may still be referenced by the
  // simulated backend's threads winding down.
  delete demo;
}

}  // extern "C"
