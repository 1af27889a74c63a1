// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Captures what the process writes to standard output and standard error
// while it lives (the query prints its diagnostics there).
#include <cstdio>
#include <string>

namespace scsitest {

class StdCapture {
 public:
  StdCapture();
  ~StdCapture();
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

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

}  // namespace scsitest
