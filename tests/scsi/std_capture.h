// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Captures what the process writes to its file descriptors 1 and 2
// (standard output and standard error) while it lives: the library must
// write nothing there.
#include "test_support.h"

#include <cstdio>
#include <string>

namespace scsitest {

class StdCapture {
 public:
  StdCapture();
  ~StdCapture();
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  // Whether both descriptors are captured (a temporary file could be made
  // for each); a capture that is not active sees nothing.
  bool active() const { return m_out.file && m_err.file; }
  // Stops capturing (once) and gives what was written.
  const std::string& out();
  const std::string& err();

 private:
  struct Stream {
    int fd;
    int saved = -1;
    FILE* file = nullptr;
    std::string text;
  };
  void start(Stream& s, FILE* stream);
  void stop(Stream& s, FILE* stream);
  void finish();

  Stream m_out{1, -1, nullptr, std::string()};
  Stream m_err{2, -1, nullptr, std::string()};
  bool m_done = false;
};

// What the SCSI query logs while it lives, and a check that it writes
// nothing on standard output or standard error meanwhile: when the capture
// ends, anything found there fails the test.
class QueryLog {
 public:
  QueryLog() = default;
  ~QueryLog();
  QueryLog(const QueryLog&) = delete;
  QueryLog& operator=(const QueryLog&) = delete;

  // The messages of the query's log lines (tag "SCSI") so far, each
  // followed by a newline.
  std::string text() const;

 private:
  testsupport::LogCapture m_log;
  StdCapture m_streams;
};

}  // namespace scsitest
