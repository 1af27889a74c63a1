// SPDX-License-Identifier: LGPL-2.1-or-later
// The C interface's side of the manager: starting and stopping detection,
// the host's callbacks, the handles of the devices present, and destroying
// the device objects the host no longer holds.
#include "c_device.h"
#include "c_mobile.h"
#include "c_registry.h"
#include "manager/disk_arrival.h"

#include <zephlin/disk_description.h>
#include <zephlin/entry.h>
#include <zephlin/ipodmedium.h>

#include <algorithm>
#include <thread>
#include <vector>

const char* zephlin_device::intern(const std::string& text) {
  zephlin::MutexLock lock(textMutex);
  return texts.insert(text).first->c_str();
}

namespace cbind {

namespace {

thread_local int t_deliveries = 0;
// The handle of the event being delivered on this thread, for the adapters.
thread_local zephlin_device* t_current = nullptr;

// A host callback as a listener of the C interface's own registry, which
// gives unregistration its rules (waits for other threads, not for the
// caller's own delivery).
class CallbackAdapter : public IPodListener {
 public:
  CallbackAdapter(zephlin_event_fn fn, void* user) : m_fn(fn), m_user(user) {}
  void onEvent(IPod_Event_Type event, IIPod*) override {
    if (t_current) m_fn(static_cast<zephlin_event>(event), t_current, m_user);
  }

 private:
  zephlin_event_fn const m_fn;
  void* const m_user;
};

bool endsArrival(int event) {
  switch (event) {
    case IPOD_EVENT_CONNECTED:
    case IPOD_EVENT_OPEN_FAILED:
    case IPOD_EVENT_PAIR_FAILED:
    case IPOD_EVENT_PAIR_LOCKED:
    case IPOD_EVENT_PAIR_FAILED_V7:
    case IPOD_EVENT_CONNECT_ERROR:
    case IPOD_EVENT_DFU_CONNECTED:
    case IPOD_EVENT_RECOVERY_CONNECTED:
      return true;
    default:
      return false;
  }
}

bool endsPresence(int event) {
  return event == IPOD_EVENT_REMOVED || event == IPOD_EVENT_DFU_DISCONNECTED ||
         event == IPOD_EVENT_RECOVERY_DISCONNECTED;
}

zephlin_kind kindOf(IIPod* device, int event) {
  switch (event) {
    case IPOD_EVENT_DFU_CONNECTED:
    case IPOD_EVENT_DFU_DISCONNECTED:
      return ZEPHLIN_KIND_DFU;
    case IPOD_EVENT_RECOVERY_CONNECTED:
    case IPOD_EVENT_RECOVERY_DISCONNECTED:
      return ZEPHLIN_KIND_RECOVERY;
    default:
      return device->getDeviceType() == IIPod::DEVICE_TYPE_DISK ? ZEPHLIN_KIND_DISK : ZEPHLIN_KIND_MOBILE;
  }
}

// Destroys a device object whose last event has passed.
void destroyObject(IIPod* object) {
  closeFiles(object);
  if (IIPodMedium* medium = GetIPodMedium())
    medium->deleteIPod(&object);
  else
    delete object;
}

}  // namespace

bool inDelivery() { return t_deliveries > 0; }

CallbackScope::CallbackScope() { ++t_deliveries; }
CallbackScope::~CallbackScope() { --t_deliveries; }

Registry& Registry::instance() {
  static Registry* registry = new Registry;  // lives as long as the process: callbacks may outlive statics
  return *registry;
}

zephlin_device* Registry::handleFor(IIPod* object, int event) {
  zephlin::MutexLock lock(m_mutex);
  for (zephlin_device* d : m_present)
    if (d->objectKey == object) return d;
  auto* handle = new zephlin_device;
  {
    zephlin::WriteLock use(handle->use);
    handle->object = object;
  }
  handle->objectKey = object;
  handle->kind.store(kindOf(object, event));
  m_present.push_back(handle);
  return handle;
}

void Registry::forget(zephlin_device* handle) {
  zephlin::MutexLock lock(m_mutex);
  m_present.erase(std::remove(m_present.begin(), m_present.end(), handle), m_present.end());
}

std::vector<zephlin_device*> Registry::present() {
  zephlin::MutexLock lock(m_mutex);
  for (zephlin_device* d : m_present) d->refs.fetch_add(1);
  return m_present;
}

size_t Registry::presentCount() {
  zephlin::MutexLock lock(m_mutex);
  return m_present.size();
}

size_t Registry::settledCount() {
  zephlin::MutexLock lock(m_mutex);
  return static_cast<size_t>(
      std::count_if(m_present.begin(), m_present.end(), [](zephlin_device* d) { return d->settled.load(); }));
}

std::vector<zephlin_device*> Registry::takeAll() {
  zephlin::MutexLock lock(m_mutex);
  std::vector<zephlin_device*> all;
  all.swap(m_present);
  return all;
}

void Registry::retire(IIPod* object) {
  zephlin::MutexLock lock(m_mutex);
  m_retired.push_back({object, std::this_thread::get_id()});
}

void Registry::reap(bool anyThread) {
  std::vector<IIPod*> due;
  {
    zephlin::MutexLock lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto keep = m_retired.begin();
    for (auto it = m_retired.begin(); it != m_retired.end(); ++it) {
      if (anyThread || it->thread == self)
        due.push_back(it->object);
      else
        *keep++ = *it;
    }
    m_retired.erase(keep, m_retired.end());
  }
  for (IIPod* object : due) destroyObject(object);
}

void Registry::onEvent(IPod_Event_Type event, IIPod* object) {
  if (!object) return;
  // A device retired by an earlier event of this thread is done with:
  // the manager finished with it before it raised this event.
  reap(false);
  zephlin_device* handle = handleFor(object, event);
  // The library read the description before it announced the device (off
  // the scanner thread, bounded); this thread must not touch the volume.
  if (event == IPOD_EVENT_ARRIVING && handle->kind.load() == ZEPHLIN_KIND_DISK) {
    const std::string sources = manager::announcedDescriptionSources(object).toStdString();
    zephlin::MutexLock lock(handle->textMutex);
    handle->descriptionSource = sources;
  }
  // The generation lookup and the departure of a volume find a disk-mode
  // device through the manager's list, so it is listed once it is open.
  IPodMedium* medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
  if (event == IPOD_EVENT_CONNECTED && handle->kind.load() == ZEPHLIN_KIND_DISK && medium &&
      !medium->getIPodByMountPoint(object->getMountPoint()))
    medium->addIpodToList(object);
  // The generation is found through the manager's list and kept once
  // found: asked while the device is listed, a handle kept past the
  // departure still knows it.
  if (event == IPOD_EVENT_CONNECTED) object->getGeneration();
  if (event == IPOD_EVENT_DFU_CONNECTED || event == IPOD_EVENT_RECOVERY_CONNECTED)
    handle->ecid.store(object->getECID());
  {
    const std::string key = object->getMountPoint().toStdString();
    zephlin::MutexLock lock(handle->textMutex);
    handle->key = key;
  }
  handle->lastEvent.store(event);
  if (endsArrival(event)) handle->settled.store(true);
  // A device that is leaving is no longer present for the callbacks that
  // hear of it; the registry's reference is dropped once they returned.
  const bool discarded = event == IPOD_EVENT_DISCARDED;
  const bool gone = discarded || endsPresence(event);
  if (gone) {
    handle->present.store(false);
    if (!discarded) handle->retired.store(true);
    forget(handle);
  }

  zephlin_device* const outer = t_current;
  t_current = handle;
  ++t_deliveries;
  m_callbacks.notifyEvent(event, object);
  --t_deliveries;
  t_current = outer;

  if (discarded) {
    // The manager destroys the object once this returns.
    zephlin::WriteLock use(handle->use);
    closeFiles(handle->object);
    handle->object = nullptr;
  }
  if (gone) release(handle);
}

zephlin_callback* Registry::addCallback(zephlin_event_fn fn, void* user) {
  auto* adapter = new CallbackAdapter(fn, user);
  m_callbacks.registerIPodListener(adapter);
  return reinterpret_cast<zephlin_callback*>(adapter);
}

void Registry::removeCallback(zephlin_callback* registration) {
  auto* adapter = reinterpret_cast<CallbackAdapter*>(registration);
  m_callbacks.unregisterIPodListener(adapter);
  if (inDelivery()) {
    // This thread may be inside this very callback: free it once the
    // delivery is over, from a later call outside any callback.
    zephlin::MutexLock lock(m_mutex);
    m_unregistered.push_back(adapter);
    return;
  }
  delete adapter;
  freeUnregistered();
}

void Registry::freeUnregistered() {
  std::vector<IPodListener*> done;
  {
    zephlin::MutexLock lock(m_mutex);
    done.swap(m_unregistered);
  }
  for (IPodListener* listener : done) {
    // Unregistration inside a delivery did not wait for other threads.
    m_callbacks.unregisterIPodListener(listener);
    delete listener;
  }
}

void release(zephlin_device* device) {
  if (!device || device->refs.fetch_sub(1) != 1) return;
  IIPod* object = nullptr;
  {
    zephlin::WriteLock use(device->use);
    if (device->retired.load()) object = device->object;
    device->object = nullptr;
  }
  delete device;
  if (!object) return;
  if (inDelivery())
    Registry::instance().retire(object);
  else
    destroyObject(object);
}

}  // namespace cbind

using cbind::Registry;

extern "C" {

zephlin_error zephlin_callback_register(zephlin_event_fn callback, void* user_data, zephlin_callback** registration) {
  if (!callback || !registration) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  *registration = Registry::instance().addCallback(callback, user_data);
  return ZEPHLIN_OK;
}

void zephlin_callback_unregister(zephlin_callback* registration) {
  if (registration) Registry::instance().removeCallback(registration);
}

zephlin_error zephlin_start(unsigned flags) {
  if (cbind::inDelivery()) return ZEPHLIN_ERROR_IN_CALLBACK;
  Registry& registry = Registry::instance();
  registry.freeUnregistered();
  // Disk-mode devices are described before ARRIVING by the library itself,
  // unless the host says not to.
  setDescribeDiskDevicesOnArrival((flags & ZEPHLIN_NO_DESCRIBE_DISKS) == 0);
  IIPodMedium* medium = GetIPodMedium();
  if (!medium) {
    Initialize_Corvane();
    medium = GetIPodMedium();
    if (!medium) return ZEPHLIN_ERROR_START_FAILED;
    medium->registerIPodListener(&registry);
  }
  bool started = true;
  if ((flags & ZEPHLIN_DETECT_DISK) != 0) started = medium->startIPodDetect() && started;
  if ((flags & ZEPHLIN_DETECT_MOBILE) != 0) started = medium->startIPhoneDetect() && started;
  return started ? ZEPHLIN_OK : ZEPHLIN_ERROR_START_FAILED;
}

zephlin_error zephlin_stop(void) {
  if (cbind::inDelivery()) return ZEPHLIN_ERROR_IN_CALLBACK;
  Registry& registry = Registry::instance();
  if (GetIPodMedium()) {
    // Once it returns no event is raised any more: the objects are ours.
    Uninitialize_Corvane();
  }
  registry.reap(true);
  for (zephlin_device* handle : registry.takeAll()) {
    handle->present.store(false);
    handle->retired.store(true);
    cbind::release(handle);
  }
  registry.freeUnregistered();
  cbind::freeUnmountedCallbacks();
  return ZEPHLIN_OK;
}

zephlin_error zephlin_add_volume(const char* mount_point) {
  if (!mount_point || !*mount_point) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  if (cbind::inDelivery()) return ZEPHLIN_ERROR_IN_CALLBACK;
  IIPodMedium* medium = GetIPodMedium();
  if (!medium) return ZEPHLIN_ERROR_NOT_STARTED;
  const QString path = QString::fromUtf8(mount_point);
  for (zephlin_device* d : Registry::instance().present()) {
    bool same = false;
    {
      zephlin::MutexLock lock(d->textMutex);
      same = d->kind.load() == ZEPHLIN_KIND_DISK && d->key == path.toStdString();
    }
    cbind::release(d);
    if (same) return ZEPHLIN_OK;
  }
  medium->addIPodByMountPoint(path, IIPod::DEVICE_TYPE_DISK, nullptr);
  return ZEPHLIN_OK;
}

zephlin_error zephlin_devices(zephlin_device*** devices, size_t* count) {
  if (!devices || !count) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  Registry& registry = Registry::instance();
  if (!cbind::inDelivery()) registry.reap(true);
  std::vector<zephlin_device*> present = registry.present();
  *devices = nullptr;
  *count = 0;
  if (present.empty()) return ZEPHLIN_OK;
  auto* array = static_cast<zephlin_device**>(std::malloc(present.size() * sizeof(zephlin_device*)));
  if (!array) {
    for (zephlin_device* d : present) cbind::release(d);
    return ZEPHLIN_ERROR_NO_MEMORY;
  }
  std::copy(present.begin(), present.end(), array);
  *devices = array;
  *count = present.size();
  return ZEPHLIN_OK;
}

void zephlin_device_list_free(zephlin_device** devices, size_t count) {
  if (!devices) return;
  for (size_t i = 0; i < count; ++i) cbind::release(devices[i]);
  std::free(devices);
}

zephlin_device* zephlin_device_ref(zephlin_device* device) {
  if (device) device->refs.fetch_add(1);
  return device;
}

void zephlin_device_unref(zephlin_device* device) {
  cbind::release(device);
  if (!cbind::inDelivery()) Registry::instance().reap(true);
}

}  // extern "C"
