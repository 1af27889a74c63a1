// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Event codes passed to IPodListener::onEvent. Carried as a 32-bit int.
enum IPod_Event_Type {
  IPOD_EVENT_ARRIVING = 0,              // a device is being added; 1 or 8 follows
  IPOD_EVENT_CONNECTED = 1,             // open() succeeded
  IPOD_EVENT_REMOVING = 2,              // a listed device is being removed, before close()
  IPOD_EVENT_REMOVED = 3,               // after close(); the object stays alive
  IPOD_EVENT_DFU_CONNECTED = 4,         // a DFU-mode device appeared
  IPOD_EVENT_DFU_DISCONNECTED = 5,      // a DFU-mode device left
  IPOD_EVENT_RECOVERY_CONNECTED = 6,    // a recovery-mode device appeared
  IPOD_EVENT_RECOVERY_DISCONNECTED = 7, // a recovery-mode device left
  IPOD_EVENT_OPEN_FAILED = 8,           // open() failed
  IPOD_EVENT_DISCARDED = 9,             // the object is destroyed when onEvent returns
  IPOD_EVENT_CONNECTING = 10,           // first event of a mobile arrival
  IPOD_EVENT_PAIR_FAILED = 11,          // pairing cannot be established
  IPOD_EVENT_CONNECT_ERROR = 12,        // connection or validation failed
  IPOD_EVENT_PAIR_LOCKED = 13,          // the device is protected by a passcode
  IPOD_EVENT_DISCONNECTED = 14,         // a mobile device left
  IPOD_EVENT_PAIRED = 15,               // pairing in place and validated
  IPOD_EVENT_PAIR_FAILED_V7 = 16        // pairing failed on a device running version 7 or later
};
