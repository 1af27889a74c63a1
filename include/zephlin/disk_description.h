// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The udev rule installed with the library that lets the user at the seat
// query a disk-mode iPod over SCSI (its SCSI generic node).
#define ZEPHLIN_IPOD_UDEV_RULE "70-zephlin-ipod.rules"
