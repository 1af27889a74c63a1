// PENDING(mobile): placeholders so the library links while the mobile-record
// operations of the device object are being written. Deleted when they land.
#include <zephlin/ipod.h>

bool IPod::open() { return true; }
bool IPod::rename(const QString&) { return false; }
bool IPod::checkBackupEncrypted(bool&) { return false; }
bool IPod::beginSync() { return false; }
bool IPod::endSync() { return false; }
