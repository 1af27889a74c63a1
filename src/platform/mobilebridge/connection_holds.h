// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Who holds a device's lockdown connection and session: the rule is stated
// with AMDeviceConnect in mobilebridge/bridge.h. Internal to the bridge.

#include <mobilebridge/backend.h>

#include <memory>

namespace mobilebridge {

// Each operation decides from the calling thread's holds whether the
// backend's own operation runs (first hold taken, last hold released) or the
// call is answered here; answered calls are reported to the backend through
// Backend::answeredFromHolds, whose result the caller gets. Calls on one
// device are serialised while they decide; calls on different devices never
// wait for each other.
int holdConnection(Backend& backend, am_device* device);
int releaseConnection(Backend& backend, am_device* device);
int holdSession(Backend& backend, am_device* device);
int releaseSession(Backend& backend, am_device* device);
// What an operation on a device that needs its lockdown connection (and,
// with `needsSession`, a started session) gives before any backend is
// asked: kAMDNotConnectedError for a device the backend gave out (announced
// or connected) on which no connection is held, its departure included;
// kAMDSessionInactiveError for one connected without a session; otherwise 0.
// A handle the bridge has not seen is left to the backend to answer.
int checkConnected(am_device* device, bool needsSession);
// The backend announced the device: its handle is one the backend gave out.
void deviceArrived(am_device* device);
// The device left: every hold on it ends. When any was taken, the backend's
// disconnect runs once, so that the backend is left with nothing open.
void deviceLeft(Backend& backend, am_device* device);
// Forgets every hold: the handles belonged to a backend being replaced.
void forgetHolds();

}  // namespace mobilebridge
