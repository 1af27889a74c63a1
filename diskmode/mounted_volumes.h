// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The scanner's side of mounted_volumes.cpp (which also holds the exported
// get_mounted_volumes and setVolumeSource): a wait that lets the volume
// scanner sleep until the list of mounted volumes may have changed, instead of
// looking again every pass, where the current volume source can tell (the
// system's mount table can; a source a host or a test installs is looked at
// every pass as before).
#include <chrono>

// Blocks until the current source's list may have changed, a waiter is woken
// or `cap` passes, and gives true; gives false at once when the source cannot
// be waited for.
bool waitForVolumeChange(std::chrono::milliseconds cap);

// Wakes every waitForVolumeChange now. Thread-safe.
void wakeVolumeWaiters();
