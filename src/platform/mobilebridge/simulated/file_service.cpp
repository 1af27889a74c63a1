// SPDX-License-Identifier: LGPL-2.1-or-later
// The simulated backend's file service (AFC) over each device's file tree.
#include "call_recorder.h"
#include "records.h"

#include "mobilebridge/bridge.h"
#include "mobilebridge/cftype.h"
#include "mobilebridge/result_codes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mobilebridge {

// ---------------- Backend: file service ----------------

int SimulatedBackend::afcConnectionOpen(uint32_t serviceConnection, unsigned int, AFCConnectionRef* connection) {
  zephlin::MutexLock lock(m_state->mutex);
  Connection* k = m_state->connection(serviceConnection);
  Call call(*m_state, "AFCConnectionOpen", k ? State::label(k->device) : "?", k ? k->service : "");
  if (call.injected()) return call.code();
  if (!k) return call.done(kAMDNotFoundError);
  // A valid connection to another service is refused: AFC runs only over one started for
  // kFileService.
  if (k->service != kFileService || !connection) return call.done(kInvalidArgument);
  auto a = std::make_unique<AfcConnection>();
  a->device = k->device;
  a->service = serviceConnection;
  *connection = reinterpret_cast<AFCConnectionRef>(a.get());
  // Moving the unique_ptr leaves the object where it is, so the handle already given out stays
  // good.
  m_state->afcConnections.push_back(std::move(a));
  return call.done(0);
}

int SimulatedBackend::afcConnectionClose(AFCConnectionRef connection) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  Call call(*m_state, "AFCConnectionClose", a ? State::label(a->device) : "?", std::string());
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  a->open = false;
  // As the real client: the service connection it was opened on closes too.
  if (Connection* k = a->service ? m_state->connection(a->service) : nullptr) k->open = false;
  return call.done(0);
}

int SimulatedBackend::afcDirectoryCreate(AFCConnectionRef connection, const char* path) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCDirectoryCreate", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  if (!path) return call.done(kInvalidArgument);
  Device* d = a->device;
  // The first obstacle wins: detached, then already present, then no parent directory. Missing
  // levels are not created, so "/a/b" needs "/a" to exist.
  int r = !d->attached ? kNotConnected : 0;
  if (r == 0 && d->files.count(p)) r = kExists;
  if (r == 0) {
    FsNode* parent = m_state->node(d, parentOf(p));
    if (!parent || !parent->directory) r = kNotFound;
  }
  r = State::forced(d->forced, "AFCDirectoryCreate", r);
  // files is a flat map from full path to node, so indexing it is what creates the directory.
  if (r == 0) d->files[p].directory = true;
  return call.done(r);
}

int SimulatedBackend::afcDirectoryOpen(AFCConnectionRef connection, const char* path, AFCDirectoryRef* directory) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCDirectoryOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  if (!path || !directory) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : (!n || !n->directory) ? kNotFound : 0;
  r = State::forced(d->forced, "AFCDirectoryOpen", r);
  if (r) return call.done(r);
  // The listing is a snapshot: files created or renamed later do not change what afcDirectoryRead
  // gives from it.
  auto dir = std::make_unique<AfcDir>();
  dir->device = d;
  dir->entries = {".", ".."};
  // The root already ends in a slash and must not get a second one, or no path would match.
  const std::string prefix = p == "/" ? p : p + "/";
  // Picks direct children only. For "/a" the prefix is "/a/": "/a/b" gives "b", "/a/b/c" is passed
  // over for its further slash, and "/ab" does not match. The size test keeps the root from
  // listing itself.
  for (const auto& f : d->files)
    if (f.first.size() > prefix.size() && f.first.compare(0, prefix.size(), prefix) == 0 &&
        f.first.find('/', prefix.size()) == std::string::npos)
      dir->entries.push_back(f.first.substr(prefix.size()));
  *directory = reinterpret_cast<AFCDirectoryRef>(dir.get());
  // The key is taken before the move, since dir is null afterwards. Reading and closing find the
  // listing by this address.
  void* k = key(dir.get());
  m_state->dirs[k] = std::move(dir);
  return call.done(0);
}

int SimulatedBackend::afcDirectoryRead(AFCConnectionRef connection, AFCDirectoryRef directory, char** entry) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const auto it = m_state->dirs.find(static_cast<void*>(directory));
  Call call(*m_state, "AFCDirectoryRead", a ? State::label(a->device) : "?", std::string());
  if (call.injected()) return call.code();
  if (!a || it == m_state->dirs.end()) return call.done(kAMDNotFoundError);
  if (!entry) return call.done(kInvalidArgument);
  AfcDir& dir = *it->second;
  // The end is a success with a null entry, not an error. An empty directory gives ".", "..", then
  // null.
  if (dir.next < dir.entries.size()) {
    // *entry points into this copy, which the listing owns: it holds until the next read or the
    // close, and the caller must not free it.
    dir.current = dir.entries[dir.next++];
    *entry = &dir.current[0];
  } else {
    *entry = nullptr;
  }
  return call.done(0);
}

int SimulatedBackend::afcDirectoryClose(AFCConnectionRef, AFCDirectoryRef directory) {
  zephlin::MutexLock lock(m_state->mutex);
  const auto it = m_state->dirs.find(static_cast<void*>(directory));
  Call call(*m_state, "AFCDirectoryClose", it != m_state->dirs.end() ? State::label(it->second->device) : "?",
            std::string());
  if (call.injected()) return call.code();
  // As the real client: a listing is the host's own, closed whatever became
  // of its connection.
  if (it == m_state->dirs.end()) return call.done(kAMDNotFoundError);
  m_state->dirs.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcFileInfoOpen(AFCConnectionRef connection, const char* path, AFCDictionaryRef* info) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCFileInfoOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  if (!path || !info) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  r = State::forced(d->forced, "AFCFileInfoOpen", r);
  if (r) return call.done(r);
  auto handle = std::make_unique<AfcInfo>();
  handle->device = d;
  // Scripted pairs replace the derived ones when the node has them. The handle keeps its own
  // pairs, so later changes to the file do not show in it.
  handle->pairs = n->infoOverridden ? n->info : defaultInfo(*n);
  *info = reinterpret_cast<AFCDictionaryRef>(handle.get());
  void* k = key(handle.get());
  m_state->infos[k] = std::move(handle);
  return call.done(0);
}

int SimulatedBackend::afcKeyValueRead(AFCDictionaryRef info, char** keyOut, char** valueOut) {
  zephlin::MutexLock lock(m_state->mutex);
  const auto it = m_state->infos.find(static_cast<void*>(info));
  Call call(*m_state, "AFCKeyValueRead", it != m_state->infos.end() ? State::label(it->second->device) : "?",
            std::string());
  if (call.injected()) return call.code();
  if (it == m_state->infos.end()) return call.done(kAMDNotFoundError);
  if (!keyOut || !valueOut) return call.done(kInvalidArgument);
  AfcInfo& handle = *it->second;
  // Each call gives one pair and moves on; two null pointers with result 0 mark the end. The
  // strings belong to the handle and hold until the next read or the close.
  if (handle.next < handle.pairs.size()) {
    handle.key = handle.pairs[handle.next].first;
    handle.value = handle.pairs[handle.next].second;
    ++handle.next;
    *keyOut = &handle.key[0];
    *valueOut = &handle.value[0];
  } else {
    *keyOut = nullptr;
    *valueOut = nullptr;
  }
  return call.done(0);
}

int SimulatedBackend::afcKeyValueClose(AFCDictionaryRef info) {
  zephlin::MutexLock lock(m_state->mutex);
  const auto it = m_state->infos.find(static_cast<void*>(info));
  Call call(*m_state, "AFCKeyValueClose", it != m_state->infos.end() ? State::label(it->second->device) : "?",
            std::string());
  if (call.injected()) return call.code();
  if (it == m_state->infos.end()) return call.done(kAMDNotFoundError);
  // Frees the strings too, so pointers from the last afcKeyValueRead end here.
  m_state->infos.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcFileRefOpen(AFCConnectionRef connection, const char* path, int mode, AFCFileRef* file) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string p = normalize(path);
  Call call(*m_state, "AFCFileRefOpen", a ? State::label(a->device) : "?", path ? p : "");
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  if (!path || !file || mode < 1 || mode > 6) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, p);
  int r = !d->attached ? kNotConnected : 0;
  // Modes 1 and 2 (read, read and write) need the file; the others create it.
  if (r == 0 && !n && mode <= 2) r = kNotFound;
  if (r == 0 && n && n->directory) r = kInvalidArgument;
  // Only modes 3 to 6 get this far without a node. They may create the file, but not the directory
  // it goes in.
  if (r == 0 && !n) {
    FsNode* parent = m_state->node(d, parentOf(p));
    if (!parent || !parent->directory) r = kNotFound;
  }
  // Settled before the map is touched, so a scripted failure neither creates the file nor empties
  // it.
  r = State::forced(d->forced, "AFCFileRefOpen", r);
  if (r) return call.done(r);
  FsNode& target = d->files[p];
  // Modes 3 and 4 empty an existing file when it is opened; 5 and 6 keep its content. The position
  // starts at 0 in every mode.
  if (mode == 3 || mode == 4) target.data.clear();
  const AFCFileRef ref = m_state->nextFile++;
  m_state->files[ref] = OpenFile{d, p, 0};
  *file = ref;
  return call.done(0);
}

int SimulatedBackend::afcFileRefRead(AFCConnectionRef connection, AFCFileRef file, void* buffer, size_t* length) {
  zephlin::MutexLock lock(m_state->mutex);
  const State::FileUse use = m_state->fileUse(connection, file);
  Call call(*m_state, "AFCFileRefRead", use.deviceLabel, use.path);
  if (call.injected()) return call.code();
  AfcConnection* a = use.afc;
  const auto it = use.file;
  // use.valid must be tested before a or it is followed. The label and path for the log are taken
  // from use beforehand, so a bad reference is logged as well.
  if (!use.valid || !buffer || !length) return call.done(kInvalidArgument);
  Device* d = a->device;
  // An open file holds a path, not a node, so each read sees the data as it is now.
  FsNode* n = m_state->node(d, it->second.path);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  r = State::forced(d->forced, "AFCFileRefRead", r);
  if (r) return call.done(r);
  // The file may have shrunk since the last read, for example through an open in mode 3. Without
  // this limit the subtraction below would wrap around.
  const size_t position = std::min(it->second.position, n->data.size());
  // length is the room in the buffer on entry and the bytes read on return. With 10 bytes of data,
  // position 8 and room for 5, count is 2. The next read gives 0 bytes with result 0, which marks
  // the end.
  const size_t count = std::min(*length, n->data.size() - position);
  if (count) std::memcpy(buffer, n->data.data() + position, count);
  it->second.position = position + count;
  *length = count;
  return call.done(0);
}

int SimulatedBackend::afcFileRefLock(AFCConnectionRef connection, AFCFileRef file) {
  zephlin::MutexLock lock(m_state->mutex);
  const State::FileUse use = m_state->fileUse(connection, file);
  Call call(*m_state, "AFCFileRefLock", use.deviceLabel, use.path);
  if (call.injected()) return call.code();
  AfcConnection* a = use.afc;
  const auto it = use.file;
  if (!use.valid) return call.done(kInvalidArgument);
  Device* d = a->device;
  FsNode* n = m_state->node(d, it->second.path);
  int r = !d->attached ? kNotConnected : !n ? kNotFound : 0;
  // A lockOwner of 0 means that no open file holds the lock. Locking again through the reference
  // that already holds it succeeds.
  if (r == 0 && (n->lockedByOther || (n->lockOwner && n->lockOwner != file))) r = kBusy;
  r = State::forced(d->forced, "AFCFileRefLock", r);
  if (r == 0) n->lockOwner = file;
  return call.done(r);
}

int SimulatedBackend::afcFileRefUnlock(AFCConnectionRef connection, AFCFileRef file) {
  zephlin::MutexLock lock(m_state->mutex);
  const State::FileUse use = m_state->fileUse(connection, file);
  Call call(*m_state, "AFCFileRefUnlock", use.deviceLabel, use.path);
  if (call.injected()) return call.code();
  AfcConnection* a = use.afc;
  const auto it = use.file;
  if (!use.valid) return call.done(kInvalidArgument);
  FsNode* n = m_state->node(a->device, it->second.path);
  // Only the reference that took the lock can release it; unlocking a file that is not locked
  // gives kInvalidArgument. Attachment is not checked, unlike in afcFileRefLock.
  int r = (!n || n->lockOwner != file) ? kInvalidArgument : 0;
  r = State::forced(a->device->forced, "AFCFileRefUnlock", r);
  if (r == 0) n->lockOwner = 0;
  return call.done(r);
}

int SimulatedBackend::afcFileRefClose(AFCConnectionRef connection, AFCFileRef file) {
  zephlin::MutexLock lock(m_state->mutex);
  const State::FileUse use = m_state->fileUse(connection, file);
  Call call(*m_state, "AFCFileRefClose", use.deviceLabel, use.path);
  if (call.injected()) return call.code();
  AfcConnection* a = use.afc;
  const auto it = use.file;
  if (!use.valid) return call.done(kInvalidArgument);
  FsNode* n = m_state->node(a->device, it->second.path);
  // The node may be missing by now, and the reference is closed all the same. A lock held through
  // another reference is left alone.
  if (n && n->lockOwner == file) n->lockOwner = 0;  // closing releases the lock
  m_state->files.erase(it);
  return call.done(0);
}

int SimulatedBackend::afcRenamePath(AFCConnectionRef connection, const char* oldPath, const char* newPath) {
  zephlin::MutexLock lock(m_state->mutex);
  AfcConnection* a = m_state->afc(connection);
  const std::string from = normalize(oldPath);
  const std::string to = normalize(newPath);
  Call call(*m_state, "AFCRenamePath", a ? State::label(a->device) : "?", from + " -> " + to);
  if (call.injected()) return call.code();
  if (!a) return call.done(kAMDNotFoundError);
  // The root cannot be moved, nor a directory into itself: "/a" to "/a/c" is refused because the
  // target starts with "/a/".
  if (!oldPath || !newPath || from == "/" || to.compare(0, from.size() + 1, from + "/") == 0)
    return call.done(kInvalidArgument);
  Device* d = a->device;
  // An existing target is not replaced, so renaming a path to itself gives kExists.
  int r = !d->attached ? kNotConnected : !d->files.count(from) ? kNotFound : d->files.count(to) ? kExists : 0;
  if (r == 0) {
    FsNode* parent = m_state->node(d, parentOf(to));
    if (!parent || !parent->directory) r = kNotFound;
  }
  r = State::forced(d->forced, "AFCRenamePath", r);
  if (r) return call.done(r);
  // Since files is flat, moving a directory means giving a new key to each entry below it. They
  // are gathered here and put back after the walk, so the loop does not meet keys it has just
  // added.
  std::map<std::string, FsNode> moved;
  for (auto it = d->files.begin(); it != d->files.end();) {
    // The added slash keeps siblings out: for "/a" to "/b", "/a/x" becomes "/b/x" while "/ab"
    // stays.
    if (it->first == from || it->first.compare(0, from.size() + 1, from + "/") == 0) {
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = d->files.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& m : moved) d->files[m.first] = std::move(m.second);
  // Open files remember their path, so it must follow the rename, or their next read would look
  // under the old name. The device is compared because two devices can hold equal paths.
  for (auto& f : m_state->files)
    if (f.second.device == d && (f.second.path == from || f.second.path.compare(0, from.size() + 1, from + "/") == 0))
      f.second.path = to + f.second.path.substr(from.size());
  return call.done(0);
}

}  // namespace mobilebridge
