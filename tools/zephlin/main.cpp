// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin: a host of the library, written the way a host application uses
// it (a listener, the manager, device objects), for watching, listing and
// describing the devices connected to this computer.
#include "commands.h"
#include "options.h"
#include "output.h"
#include "session.h"

#include <zephlin/zephlin.h>

#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  using namespace ztool;
  // A reader that goes away (`zephlin watch | head -1`) makes writes fail
  // instead of killing the process, so the command ends through its own
  // clean-up: the library is shut down and temporary folders are removed.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  QString error;
  if (!parseOptions(argc, argv, options, error)) {
    printError(error);
    std::fputs(shortUsage(options.command).toUtf8().constData(), stderr);
    return 2;
  }
  setQuiet(options.quiet);
  installLogSink(options.verbosity);
  installStopSignals();
  int status = 2;
  switch (options.command) {
    case Command::Help:
    {
      QStringList lines = helpText(options.helpFor).split('\n');
      if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      printLines(lines);
    }
      status = 0;
      break;
    case Command::Version:
      printLine(QString("zephlin %1").arg(DLLVersion()));
      status = 0;
      break;
    case Command::Watch:
      status = runWatch(options);
      break;
    case Command::List:
      status = runList(options);
      break;
    case Command::Info:
      status = runInfo(options);
      break;
    case Command::Lookup:
      status = runLookup(options);
      break;
    case Command::None:
      break;
  }
  restoreDefaultSignals();
  if (outputFailed()) {
    // A closed pipe is the reader's choice and needs no words; anything else
    // (a full disk) means the output is incomplete.
    if (outputError() != EPIPE)
      printError(QString("cannot write to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(outputError()))));
    return 1;
  }
  return status;
}
