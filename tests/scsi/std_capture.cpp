// SPDX-License-Identifier: LGPL-2.1-or-later
#include "std_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace scsitest {

// Points file descriptors 1 and 2 at temporary files while an object lives, then restores them and
// reads the files into strings. The first call of out() or err() ends both captures, so later
// output goes to the original descriptors. QueryLog makes its checks through this in its
// destructor.
StdCapture::StdCapture() {
  start(m_out, stdout);
  start(m_err, stderr);
}

StdCapture::~StdCapture() { finish(); }

void StdCapture::start(Stream& s, FILE* stream) {
  std::fflush(stream);
  s.file = std::tmpfile();
  if (!s.file) return;
  s.saved = ::dup(s.fd);
  ::dup2(::fileno(s.file), s.fd);
}

void StdCapture::stop(Stream& s, FILE* stream) {
  std::fflush(stream);
  if (!s.file) return;
  if (s.saved >= 0) {
    ::dup2(s.saved, s.fd);
    ::close(s.saved);
  }
  // The duplicated descriptor shares its offset with this stream, so reading must go back to the
  // start.
  std::rewind(s.file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, s.file)) > 0) s.text.append(buffer, n);
  std::fclose(s.file);
  s.file = nullptr;
}

void StdCapture::finish() {
  if (m_done) return;
  m_done = true;
  stop(m_out, stdout);
  stop(m_err, stderr);
}

const std::string& StdCapture::out() {
  finish();
  return m_out.text;
}

const std::string& StdCapture::err() {
  finish();
  return m_err.text;
}

QueryLog::~QueryLog() {
  // Asked before out(), whose finish() closes both files and would leave active() false.
  EXPECT_TRUE(m_streams.active());
  EXPECT_EQ(m_streams.out(), "") << "written on standard output";
  EXPECT_EQ(m_streams.err(), "") << "written on standard error";
}

std::string QueryLog::text() const {
  std::string text;
  for (const testsupport::LogLine& line : m_log.lines())
    if (line.tag == "SCSI") text += line.message + "\n";
  return text;
}

}  // namespace scsitest
