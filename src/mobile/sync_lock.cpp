// SPDX-License-Identifier: LGPL-2.1-or-later
// The sync lock: announced over the notification proxy, held as a lock on a
// file of the device's file service.
#include <zephlin/sync_lock.h>

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>

#include <unistd.h>

namespace {

const char* const kLockFile = "/com.apple.itunes.lock_sync";
constexpr int kModeReadWrite = 2;
constexpr int kLockAttempts = 15;
constexpr useconds_t kLockPauseMicroseconds = 200;

bool post(_mobile_t* mobile, const char* name) {
  CFTypeHolder text(CStr2CFString(name, kCFStringEncodingUTF8));
  return AMDPostNotification(mobile->notifyConnection.load(), text.refValue(), nullptr) == 0;
}

}  // namespace

extern "C" {

int beginSync(_mobile_t* mobile) {
  if (!mobile) return 0;
  if (!post(mobile, "com.apple.itunes-mobdev.syncWillStart")) return 0;
  AFCFileRef file = 0;
  if (AFCFileRefOpen(mobile->afcHandle, kLockFile, kModeReadWrite, &file) != 0) return 0;
  mobile->lockFileRef = file;
  if (!post(mobile, "com.apple.itunes-mobdev.syncLockRequest")) return 0;
  for (int attempts = 0;;) {
    if (AFCFileRefLock(mobile->afcHandle, mobile->lockFileRef) == 0) break;
    usleep(kLockPauseMicroseconds);
    if (++attempts == kLockAttempts) return 0;  // the file stays open for endSync
  }
  return post(mobile, "com.apple.itunes-mobdev.syncDidStart") ? 1 : 0;
}

int endSync(_mobile_t* mobile) {
  if (!mobile || mobile->notifyConnection.load() == 0 || mobile->lockFileRef == 0) return 0;
  AFCFileRefUnlock(mobile->afcHandle, mobile->lockFileRef);
  AFCFileRefClose(mobile->afcHandle, mobile->lockFileRef);
  mobile->lockFileRef = 0;
  return post(mobile, "com.apple.itunes-mobdev.syncDidFinish") ? 1 : 0;
}

}  // extern "C"
