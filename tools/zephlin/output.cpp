// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include "terminal_text.h"

#include <supportkit/log.h>

#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace ztool {

namespace {

// Guards standard output, including the moments when it is redirected.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<int> g_outputError{0};
std::atomic<bool> g_quiet{false};

void writeLocked(const QByteArray& bytes) {
  if (g_outputError.load() != 0) return;
  errno = 0;
  const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  if (written != static_cast<size_t>(bytes.size()) || std::fflush(stdout) != 0) {
    const int error = errno ? errno : EIO;
    g_outputError.store(error);
  }
}

QByteArray escapedLine(const QString& text) { return terminalText(text).toUtf8() + '\n'; }

void writeError(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

void printLine(const QString& text) {
  std::lock_guard<std::mutex> lock(outputMutex());
  writeLocked(escapedLine(text));
}

void printLines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += escapedLine(line);
  std::lock_guard<std::mutex> lock(outputMutex());
  writeLocked(bytes);
}

void printJson(const QJsonObject& object) {
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
  std::lock_guard<std::mutex> lock(outputMutex());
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

void withStdoutOnStderr(const std::function<void()>& call) {
  std::lock_guard<std::mutex> lock(outputMutex());
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // Without a spare descriptor the call still runs; its lines may then
    // reach standard output.
    if (saved >= 0) ::close(saved);
    call();
    return;
  }
  call();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

void installLogSink(int verbosity) {
  supportkit::setLogThreshold(verbosity > 0 ? verbosity : 0);
  supportkit::setLogSink([verbosity](const char* tag, int level, const char* message) {
    if (verbosity <= 0 || level > verbosity) return;
    std::fprintf(stderr, "zephlin: [%s] %s\n", tag ? tag : "", message ? message : "");
  });
}

}  // namespace ztool
