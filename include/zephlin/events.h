// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Event codes passed to IPodListener::onEvent. Carried as a 32-bit int.
//
// What a host hears about a mobile device (phone, iPad, iPod touch). The
// events of one device come in this order, on a thread of the library; those
// of different devices come in parallel, in no order between them.
// - A phone that is paired and validates:        10, 15, 0, 1   (0, 8 when open() fails)
// - Its connection fails for good:               10, 12, 9      (the object is destroyed after 9)
// - Its connection fails for a transient reason (usbmuxd, a timeout, a read
//   or write failure) while it is still plugged in: 10, 12, then after a
//   pause the arrival again, up to two more times: 10, 12, 10, 15, 0, 1 when
//   it gets through, 10, 12, 10, 12, 10, 12, 9 when it never does. Unplugged
//   meanwhile: 10, 12, then its departure (14, 2, 3) and nothing more.
// - Pairing is refused or awaits the user:       10, 11, 13 or 16 (by version and answer);
//   validation fails otherwise:                  10, 12. The phone stays
//   listed, waiting: retryConnect runs the arrival again on the same object.
// - The user taps "Trust" on a waiting phone: the library hears the paired
//   message and runs the arrival again itself: 10, 15, 0, 1, on the same
//   object, exactly as a successful retryConnect.
// - The device rejects the host's pair record (it was reset, or paired
//   elsewhere): 10, 11 (or 16); the next attempt pairs afresh.
// - It leaves:                                   14, 2, 3       (the object stays alive)
// - The same phone seen over the network at the same time: nothing. Only
//   its USB connection is reported; the network entry's arrival and
//   departure leave the USB object alone.
// - A recovery or DFU device: 6 or 4 when it arrives, 7 or 5 when it leaves
//   (also when the platform reports the removal without its mode).
// - After Uninitialize_Corvane has returned, nothing more, even from a device
//   whose work was still running (it waits a bounded time for such work).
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
