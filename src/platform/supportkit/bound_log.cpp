// SPDX-License-Identifier: LGPL-2.1-or-later
// Log() as the other shared libraries of the project call it: bound to
// libsupportkit's own definition. A host program may define a function of
// its own with Log's name and signature; the dynamic linker would hand it the
// libraries' calls (a definition in the program wins over one in a library,
// whatever symbol version the call asks for), and the host's log sink would
// receive nothing. So the libraries are linked with --wrap for Log's symbol
// (cmake/InternalBinding.cmake): each of their calls lands in the function
// below, which formats the line and hands it to the Log that
// libsupportkit defines, looked up in libsupportkit alone.
#include "supportkit/log.h"

#include "format_line.h"

#include <dlfcn.h>

#include <cstdarg>
#include <string>

using LogFunction = void (*)(const char*, int, const char*, ...);

// Log's own symbol, which --wrap leaves reachable under this name. It is
// what the process-wide lookup finds, so it is used only should the lookup
// in libsupportkit fail.
extern "C" void __real__Z3LogPKciS0_z(const char* tag, int level, const char* format, ...);

namespace {

// libsupportkit's Log, found through its handle: dlvsym on a handle searches
// that library (and what it needs), never the program first.
LogFunction lookUpSupportkitLog() {
  Dl_info info{};
  // supportkit::logThreshold sits beside Log, so its address names the file.
  if (dladdr(reinterpret_cast<void*>(&supportkit::logThreshold), &info) == 0 || !info.dli_fname) return nullptr;
  void* handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  void* symbol = dlvsym(handle, "_Z3LogPKciS0_z", "SUPPORTKIT_1.0");
  // The library stays loaded: the calling library needs it.
  dlclose(handle);
  return reinterpret_cast<LogFunction>(symbol);
}

LogFunction supportkitLog() {
  static const LogFunction bound = [] {
    const LogFunction found = lookUpSupportkitLog();
    return found ? found : &__real__Z3LogPKciS0_z;
  }();
  return bound;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"), format(printf, 3, 4))) void __wrap__Z3LogPKciS0_z(
    const char* tag, int level, const char* format, ...) {
  // Lines above the threshold are dropped before they are formatted, as
  // Log itself does.
  if (level > supportkit::logThreshold() || !format) return;
  va_list args;
  va_start(args, format);
  const std::string message = supportkit::formatLine(format, args);
  va_end(args);
  supportkitLog()(tag, level, "%s", message.c_str());
}
