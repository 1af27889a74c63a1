// SPDX-License-Identifier: LGPL-2.1-or-later
// The C interface of the iPods plugged in but not mounted: the listing as
// one allocation of records, and the host's callbacks as listeners of the
// library's watch.
#include "c_registry.h"
#include "c_text.h"

#include <zephlin/annotated_mutex.h>
#include <zephlin/unmounted_ipods.h>
#include <zephlin/zephlin_c.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// The records, then every partition array, then the texts, in one block
// that one free() releases.
zephlin_unmounted_ipod* pack(const QList<UnmountedIPod>& ipods) {
  std::vector<QByteArray> texts;
  size_t pointers = 0;
  size_t textBytes = 0;
  for (const UnmountedIPod& ipod : ipods) {
    for (const QString& text : {ipod.disk, ipod.serialNumber, ipod.productName, ipod.usbDevice})
      texts.push_back(text.toUtf8());
    for (const QString& node : ipod.partitions) texts.push_back(node.toUtf8());
    pointers += static_cast<size_t>(ipod.partitions.size());
  }
  for (const QByteArray& text : texts) textBytes += cbind::placedSize(text);
  const size_t records = static_cast<size_t>(ipods.size()) * sizeof(zephlin_unmounted_ipod);
  char* block = static_cast<char*>(std::malloc(records + pointers * sizeof(const char*) + textBytes));
  if (!block) return nullptr;
  auto* out = reinterpret_cast<zephlin_unmounted_ipod*>(block);
  auto* nodes = reinterpret_cast<const char**>(block + records);
  char* next = block + records + pointers * sizeof(const char*);
  size_t t = 0;
  const auto place = [&next, &texts, &t]() { return cbind::placeText(next, texts[t++]); };
  for (int i = 0; i < ipods.size(); ++i) {
    zephlin_unmounted_ipod& record = out[i];
    record.disk = place();
    record.serial_number = place();
    record.product_name = place();
    record.usb_device = place();
    record.product_id = ipods[i].productId;
    record.partition_count = static_cast<size_t>(ipods[i].partitions.size());
    record.partitions = nodes;
    for (size_t p = 0; p < record.partition_count; ++p) *nodes++ = place();
    if (record.partition_count == 0) record.partitions = nullptr;
  }
  return out;
}

// How deep this thread is in calls of these callbacks: a registration
// removed there is freed only after the watch is done with it.
thread_local int t_inCall = 0;

class CallbackListener : public UnmountedIPodListener {
 public:
  CallbackListener(zephlin_unmounted_ipod_fn fn, void* user) : m_fn(fn), m_user(user) {}
  void unmountedIPodAppeared(const UnmountedIPod& ipod) override { call(ZEPHLIN_UNMOUNTED_APPEARED, ipod); }
  void unmountedIPodLeft(const UnmountedIPod& ipod) override { call(ZEPHLIN_UNMOUNTED_LEFT, ipod); }

 private:
  void call(zephlin_unmounted_change change, const UnmountedIPod& ipod) {
    zephlin_unmounted_ipod* record = pack({ipod});
    if (!record) return;
    ++t_inCall;
    {
      // The rules of an event callback (no start or stop inside).
      cbind::CallbackScope scope;
      m_fn(change, record, m_user);
    }
    --t_inCall;
    std::free(record);
  }

  zephlin_unmounted_ipod_fn const m_fn;
  void* const m_user;
};

// Registrations removed from inside a call, freed by a later call from
// outside one.
struct Removed {
  zephlin::Mutex mutex;
  std::vector<CallbackListener*> listeners ZEPHLIN_GUARDED_BY(mutex);
};

Removed& removedInCalls() {
  static auto* removed = new Removed;  // lives as long as the process, as the watch does
  return *removed;
}

void freeRemovedInCalls() {
  std::vector<CallbackListener*> done;
  {
    Removed& removed = removedInCalls();
    zephlin::MutexLock lock(removed.mutex);
    done.swap(removed.listeners);
  }
  for (CallbackListener* listener : done) {
    // Waits until the watch has finished the round that removed it.
    unregisterUnmountedIPodListener(listener);
    delete listener;
  }
}

}  // namespace

namespace cbind {

void freeUnmountedCallbacks() {
  if (t_inCall == 0) freeRemovedInCalls();
}

}  // namespace cbind

extern "C" {

zephlin_error zephlin_unmounted_ipods(zephlin_unmounted_ipod** ipods, size_t* count) {
  if (!ipods || !count) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const QList<UnmountedIPod> found = getUnmountedIPods();
  zephlin_unmounted_ipod* records = nullptr;
  if (!found.isEmpty()) {
    records = pack(found);
    if (!records) return ZEPHLIN_ERROR_NO_MEMORY;
  }
  *ipods = records;
  *count = static_cast<size_t>(found.size());
  return ZEPHLIN_OK;
}

void zephlin_unmounted_ipods_free(zephlin_unmounted_ipod* ipods) { std::free(ipods); }

zephlin_error zephlin_unmounted_ipod_callback_register(zephlin_unmounted_ipod_fn callback, void* user_data,
                                                        zephlin_unmounted_ipod_callback** registration) {
  if (!callback || !registration) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  cbind::freeUnmountedCallbacks();
  auto* listener = new CallbackListener(callback, user_data);
  if (!registerUnmountedIPodListener(listener)) {
    delete listener;
    return ZEPHLIN_ERROR_START_FAILED;
  }
  *registration = reinterpret_cast<zephlin_unmounted_ipod_callback*>(listener);
  return ZEPHLIN_OK;
}

void zephlin_unmounted_ipod_callback_unregister(zephlin_unmounted_ipod_callback* registration) {
  if (!registration) return;
  auto* listener = reinterpret_cast<CallbackListener*>(registration);
  unregisterUnmountedIPodListener(listener);
  if (t_inCall > 0) {
    // The watch may still hold it for the rest of this round.
    Removed& removed = removedInCalls();
    zephlin::MutexLock lock(removed.mutex);
    removed.listeners.push_back(listener);
    return;
  }
  delete listener;
  freeRemovedInCalls();
}

}  // extern "C"
