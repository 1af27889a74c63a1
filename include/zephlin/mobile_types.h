// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The mobile-device handles, the notification record and its messages, as
// the bridge defines them: hosts compile against these names.
#include <mobilebridge/types.h>
