// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include "terminal_text.h"

#include <supportkit/log.h>
#include <zephlin/annotated_mutex.h>

#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace ztool {

namespace {

// Guards the results' descriptor, for one write at a time.
zephlin::Mutex& outputMutex() {
  // A function-local static is created on first use and its initialization is thread-safe, so a
  // library thread that prints early still finds a working mutex.
  static zephlin::Mutex mutex;
  return mutex;
}

// Zero until a write fails, then that errno for the rest of the run. It is atomic because
// outputFailed and outputError read it without taking outputMutex.
std::atomic<int> g_outputError{0};
std::atomic<bool> g_quiet{false};

// The caller must hold outputMutex. A write may take only part of the bytes, so the loop goes on
// from where it stopped: if 4 of 10 bytes went out, the next call sends the remaining 6. After a
// failure, later calls return at once.
void writeLocked(const QByteArray& bytes) {
  if (g_outputError.load() != 0) return;
  const char* data = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    // An interrupted call wrote nothing, so it is repeated and not recorded as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in and the stored value is nonzero in either
      // case.
      g_outputError.store(n < 0 && errno ? errno : EIO);
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

QByteArray escapedLine(const QString& text) { return terminalText(text).toUtf8() + '\n'; }

void writeError(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

void printLine(const QString& text) {
  zephlin::MutexLock lock(outputMutex());
  writeLocked(escapedLine(text));
}

// The text is built before the lock is taken, and one locked write keeps the lines together as a
// block.
void printLines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += escapedLine(line);
  zephlin::MutexLock lock(outputMutex());
  writeLocked(bytes);
}

void printJson(const QJsonObject& object) {
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
  zephlin::MutexLock lock(outputMutex());
  writeLocked(bytes);
}

void printError(const QString& text) { writeError("zephlin: " + escapedLine(text)); }

void printError(const Advice& advice) { writeError(adviceLines(advice).toUtf8()); }

void printNote(const QString& text) {
  if (!g_quiet.load()) printError(text);
}

void printErrorShown(const QString& shown) { writeError("zephlin: " + shown.toUtf8() + '\n'); }

void printNoteShown(const QString& shown) {
  if (!g_quiet.load()) printErrorShown(shown);
}

void printNote(const Advice& advice) {
  if (!g_quiet.load()) printError(advice);
}

void setQuiet(bool quiet) { g_quiet.store(quiet); }

bool outputFailed() { return g_outputError.load() != 0; }
int outputError() { return g_outputError.load(); }

// The sink outlives this call, so it captures verbosity by value. With verbosity 2, levels up to 2
// are printed and level 3 is dropped; with 0 nothing is.
void installLogSink(int verbosity) {
  supportkit::setLogThreshold(verbosity > 0 ? verbosity : 0);
  supportkit::setLogSink([verbosity](const char* tag, int level, const char* message) {
    if (verbosity <= 0 || level > verbosity) return;
    std::fprintf(stderr, "zephlin: [%s] %s\n", tag ? tag : "", message ? message : "");
  });
}

}  // namespace ztool
