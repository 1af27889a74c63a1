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
  switch (options.command) {
    case Command::Help:
      std::fputs(usageText().toUtf8().constData(), stdout);
      return 0;
    case Command::Version:
      std::printf("zephlin %s\n", DLLVersion());
      return 0;
    case Command::Watch:
      return runWatch(options);
    case Command::List:
      return runList(options);
    case Command::Info:
      return runInfo(options);
    case Command::Lookup:
      return runLookup(options);
    case Command::None:
      break;
  }
  return 2;
}
