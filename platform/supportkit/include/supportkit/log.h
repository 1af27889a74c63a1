// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <functional>

#if defined(__GNUC__) || defined(__clang__)
#define SUPPORTKIT_EXPORT __attribute__((visibility("default")))
#define SUPPORTKIT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SUPPORTKIT_EXPORT
#define SUPPORTKIT_PRINTF(f, a)
#endif

// Writes one diagnostic line. `tag` names the unit ("IPODM", "CHKIPOD", ...),
// `level` is 0 (most important), 1 or 2 (most verbose). A line is written only
// when its level is at or below the threshold. Thread-safe; the format is
// printf-style and is always a literal of the caller, never outside text.
SUPPORTKIT_EXPORT void Log(const char* tag, int level, const char* format, ...) SUPPORTKIT_PRINTF(3, 4);

namespace supportkit {

// Receives each formatted line (without a trailing newline being added).
// Called on the thread that logs, never under a lock of this library, so a
// sink may log itself or swap the sink.
using LogSink = std::function<void(const char* tag, int level, const char* message)>;

// Replaces the sink; an empty function restores the default sink, which writes
// "[tag] message" lines to standard error.
SUPPORTKIT_EXPORT void setLogSink(LogSink sink);

// Lines above this level are dropped before they are formatted. Default 0.
SUPPORTKIT_EXPORT void setLogThreshold(int level);
SUPPORTKIT_EXPORT int logThreshold();

}  // namespace supportkit
