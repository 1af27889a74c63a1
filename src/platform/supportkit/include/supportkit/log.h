// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

/// @file
/// The diagnostic log of libzephlin and its bridge (libsupportkit).
///
/// The libraries report what they do through Log(). Nothing is written
/// anywhere until the host installs a sink with supportkit::setLogSink; the
/// threshold (supportkit::setLogThreshold, default 0) then chooses how much
/// reaches it. A host that does neither sees nothing on its streams.
///
/// Levels: 0 errors and the few lines every host wants, 1 progress of
/// arrivals and queries, 2 every step. Tags name the unit that logs
/// ("IPODM", "CHKIPOD", "IPOD", "SCSI", "ATH", "MOSEV", "ZEPH", "zephlin").
///
/// Linking: the CMake target zephlin::zephlin and the pkg-config module
/// zephlin both bring libsupportkit, so a host calls these functions without
/// naming another library.

#include <functional>

#if defined(__GNUC__) || defined(__clang__)
#define SUPPORTKIT_EXPORT __attribute__((visibility("default")))
#define SUPPORTKIT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SUPPORTKIT_EXPORT
#define SUPPORTKIT_PRINTF(f, a)
#endif

/// Writes one diagnostic line. `tag` names the unit, `level` is 0 (most
/// important), 1 or 2 (most verbose). The line reaches the sink only when
/// `level` is at or below the threshold and a sink is installed; otherwise
/// it is dropped before it is formatted. The format is printf-style and is
/// always a literal of the caller, never outside text. Any thread may call
/// it; no lock is held while the sink runs.
SUPPORTKIT_EXPORT void Log(const char* tag, int level, const char* format, ...) SUPPORTKIT_PRINTF(3, 4);

namespace supportkit {

/// Receives each formatted line: the tag, the level and the message (UTF-8,
/// without a trailing newline being added; some messages carry one). The
/// pointers are valid only during the call. Called on the thread that logs
/// (any library thread, or the host's own), never under a lock of the
/// library, so a sink may log itself or install another sink. It must not
/// throw.
using LogSink = std::function<void(const char* tag, int level, const char* message)>;

/// Installs the sink, replacing the previous one; an empty function removes
/// it, after which lines are dropped again. A call already delivering to the
/// old sink on another thread finishes with the old sink. Thread-safe.
///
/// To see the lines on standard error:
/// @code
/// supportkit::setLogSink([](const char* tag, int, const char* message) {
///   std::fprintf(stderr, "[%s] %s\n", tag, message);
/// });
/// supportkit::setLogThreshold(1);
/// @endcode
SUPPORTKIT_EXPORT void setLogSink(LogSink sink);

/// Lines of a level above `level` are dropped. 0 (the default) is the
/// quietest: only level-0 lines reach the sink. Thread-safe.
SUPPORTKIT_EXPORT void setLogThreshold(int level);
/// The current threshold. Thread-safe.
SUPPORTKIT_EXPORT int logThreshold();

}  // namespace supportkit
