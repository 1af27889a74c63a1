// SPDX-License-Identifier: LGPL-2.1-or-later
#include "supportkit/log.h"

#include "format_line.h"

#include <zephlin/annotated_mutex.h>

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

namespace {

std::atomic<int> g_threshold{0};
zephlin::Mutex g_sinkMutex;
std::shared_ptr<const supportkit::LogSink> g_sink ZEPHLIN_GUARDED_BY(g_sinkMutex);  // null: lines are dropped

}  // namespace

void Log(const char* tag, int level, const char* format, ...) {
  if (level > g_threshold.load(std::memory_order_relaxed) || !format) return;
  std::shared_ptr<const supportkit::LogSink> sink;
  {
    zephlin::MutexLock lock(g_sinkMutex);
    sink = g_sink;
  }
  // Without a sink of the host's the line goes nowhere: the library writes
  // nothing on a host's streams unless the host asks for it.
  if (!sink) return;
  va_list args;
  va_start(args, format);
  const std::string message = supportkit::formatLine(format, args);
  va_end(args);
  (*sink)(tag ? tag : "", level, message.c_str());
}

namespace supportkit {

void setLogSink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  zephlin::MutexLock lock(g_sinkMutex);
  g_sink = std::move(next);
}

void setLogThreshold(int level) { g_threshold.store(level, std::memory_order_relaxed); }
int logThreshold() { return g_threshold.load(std::memory_order_relaxed); }

}  // namespace supportkit
