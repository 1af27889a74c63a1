// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Translation of libimobiledevice's error values into the bridge's result
// codes (mobilebridge/result_codes.h).

#include <mobilebridge/result_codes.h>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

namespace mobilebridge {
namespace imd {


int fromLockdown(lockdownd_error_t error);
int fromIdevice(idevice_error_t error);

}  // namespace imd
}  // namespace mobilebridge
