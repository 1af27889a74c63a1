// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "options.h"

namespace ztool {

// Each gives the process's exit status: 0 success, 1 failure.
int runWatch(const Options& options);
int runList(const Options& options);
int runInfo(const Options& options);
int runLookup(const Options& options);

}  // namespace ztool
