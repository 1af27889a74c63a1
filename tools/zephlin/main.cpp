// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin: a host of the library, written the way a host application uses
// it (a listener, the manager, device objects), for watching, listing and
// describing the devices connected to this computer.
#include "commands.h"
#include "options.h"
#include "output.h"
#include "session.h"

#include <zephlin/zephlin.h>

#include <cstdio>

int main(int argc, char** argv) {
  using namespace ztool;
  Options options;
  QString error;
  if (!parseOptions(argc, argv, options, error)) {
    printError(error);
    std::fputs(usageText().toUtf8().constData(), stderr);
    return 2;
  }
  installLogSink(options.verbosity);
  installStopSignals();
  int status = 2;
  switch (options.command) {
    case Command::Help:
      std::fputs(usageText().toUtf8().constData(), stdout);
      status = 0;
      break;
    case Command::Version:
      std::printf("zephlin %s\n", DLLVersion());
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
  return status;
}
