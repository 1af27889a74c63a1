// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include <supportkit/log.h>

#include <QJsonDocument>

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

void writeLocked(const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

void printLine(const QString& text) {
  std::lock_guard<std::mutex> lock(outputMutex());
  writeLocked(text.toUtf8() + '\n');
}

void printLines(const QStringList& lines) {
  QByteArray bytes;
  for (const QString& line : lines) bytes += line.toUtf8() + '\n';
  std::lock_guard<std::mutex> lock(outputMutex());
  writeLocked(bytes);
}

void printJson(const QJsonObject& object) {
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
  std::lock_guard<std::mutex> lock(outputMutex());
  writeLocked(bytes);
}

void printError(const QString& text) {
  const QByteArray bytes = "zephlin: " + text.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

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
