// SPDX-License-Identifier: LGPL-2.1-or-later
// A complete small host of libzephlin: it watches for devices for a while,
// prints every event and a line about each device once it is open, lists
// the disk-mode iPods it accepts, takes the library's log on request, and
// owns the device objects the way a host must: destroyed on the main thread
// after their last event, never inside onEvent, and whatever is left after
// Uninitialize_Corvane.
//
//   zephlin-example-host [--seconds N] [--verbose]
//
// Build it against the installed package with CMake (find_package(zephlin)
// and zephlin::zephlin) or with `pkg-config --cflags --libs zephlin`.
#include <supportkit/log.h>
#include <zephlin/zephlin.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

const char* eventName(IPod_Event_Type event) {
  switch (event) {
    case IPOD_EVENT_ARRIVING: return "ARRIVING";
    case IPOD_EVENT_CONNECTED: return "CONNECTED";
    case IPOD_EVENT_REMOVING: return "REMOVING";
    case IPOD_EVENT_REMOVED: return "REMOVED";
    case IPOD_EVENT_DFU_CONNECTED: return "DFU_CONNECTED";
    case IPOD_EVENT_DFU_DISCONNECTED: return "DFU_DISCONNECTED";
    case IPOD_EVENT_RECOVERY_CONNECTED: return "RECOVERY_CONNECTED";
    case IPOD_EVENT_RECOVERY_DISCONNECTED: return "RECOVERY_DISCONNECTED";
    case IPOD_EVENT_OPEN_FAILED: return "OPEN_FAILED";
    case IPOD_EVENT_DISCARDED: return "DISCARDED";
    case IPOD_EVENT_CONNECTING: return "CONNECTING";
    case IPOD_EVENT_PAIR_FAILED: return "PAIR_FAILED";
    case IPOD_EVENT_CONNECT_ERROR: return "CONNECT_ERROR";
    case IPOD_EVENT_PAIR_LOCKED: return "PAIR_LOCKED";
    case IPOD_EVENT_DISCONNECTED: return "DISCONNECTED";
    case IPOD_EVENT_PAIRED: return "PAIRED";
    case IPOD_EVENT_PAIR_FAILED_V7: return "PAIR_FAILED_V7";
  }
  return "UNKNOWN";
}

// After these the library raises nothing more for the object and no longer
// lists it: it is the host's to destroy.
bool isLastEvent(IPod_Event_Type event) {
  return event == IPOD_EVENT_REMOVED || event == IPOD_EVENT_DFU_DISCONNECTED ||
         event == IPOD_EVENT_RECOVERY_DISCONNECTED;
}

class Host : public IPodListener {
 public:
  explicit Host(IPodMedium* medium) : m_medium(medium) {}

  // Runs on library threads (the scanner, the bridge's callback thread).
  // The manager holds no lock here, so calling back into it is allowed.
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    if (!device) return;
    const QByteArray key = device->getMountPoint().toUtf8();
    std::printf("%-22s %s\n", eventName(event), key.isEmpty() ? "(recovery/DFU device)" : key.constData());

    if (event == IPOD_EVENT_CONNECTED) {
      // Disk-mode devices are listed by the host: only a listed device is
      // found again by its key, identified and reported when it leaves.
      if (device->getDeviceType() == IIPod::DEVICE_TYPE_DISK && !m_medium->getIPodByMountPoint(device->getMountPoint()))
        m_medium->addIpodToList(device);
      describe(device);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (event == IPOD_EVENT_DISCARDED) {
      // The library destroys this one as soon as we return.
      m_held.erase(device);
      return;
    }
    m_held.insert(device);
    if (isLastEvent(event)) {
      m_held.erase(device);
      m_retired.push_back(device);
      m_changed.notify_all();
    }
  }

  // Main thread: destroys the devices whose last event has passed, waiting
  // at most `timeout` for one.
  void destroyRetired(std::chrono::milliseconds timeout) {
    std::vector<IIPod*> retired;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_for(lock, timeout, [this] { return !m_retired.empty(); });
      retired.swap(m_retired);
    }
    for (IIPod* device : retired) m_medium->deleteIPod(&device);
  }

  // After Uninitialize_Corvane: no library thread touches a device any
  // more, and the manager is gone, so the rest is destroyed directly.
  void destroyAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (IIPod* device : m_retired) delete device;
    for (IIPod* device : m_held) delete device;
    m_retired.clear();
    m_held.clear();
  }

 private:
  static void describe(IIPod* device) {
    const QString type = device->getProductType().isEmpty() ? device->getModelNum() : device->getProductType();
    std::printf("    name \"%s\", %s, generation %d (%s), firmware %s\n", device->getName().toUtf8().constData(),
                type.isEmpty() ? "unknown type" : type.toUtf8().constData(), static_cast<int>(device->getGeneration()),
                device->getGenerationName().toUtf8().constData(), device->getSoftwareVersion().toUtf8().constData());
  }

  IPodMedium* m_medium;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<IIPod*> m_held;
  std::vector<IIPod*> m_retired;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--verbose]\n", argv[0]);
      return 2;
    }
  }
  if (verbose) {
    // The library writes nothing until a sink is installed.
    supportkit::setLogSink([](const char* tag, int level, const char* message) {
      std::fprintf(stderr, "log %d [%s] %s\n", level, tag, message);
    });
    supportkit::setLogThreshold(2);
  }

  std::printf("libzephlin %s\n", DLLVersion());
  Initialize_Corvane();
  auto* medium = static_cast<IPodMedium*>(GetIPodMedium());
  if (!medium) return 1;
  Host host(medium);
  medium->registerIPodListener(&host);
  // Disk-mode iPods describe themselves (serial number, model, family,
  // firmware, artwork formats) from their own files before they are
  // announced (the library's default), so the generation and its name are
  // known at ARRIVING.
  const bool disk = medium->startIPodDetect();
  const bool mobile = medium->startIPhoneDetect();
  std::printf("watching for %d s: disk-mode volumes %s, mobile devices %s\n", seconds, disk ? "yes" : "no",
              mobile ? "yes" : "no");

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) host.destroyRetired(std::chrono::milliseconds(100));

  std::printf("%u device(s) listed at the end\n", medium->getIPodCount());
  // Stops the scanner and the subscriptions and waits for them; the
  // listener is not called after this returns.
  Uninitialize_Corvane();
  host.destroyAll();
  supportkit::setLogSink(nullptr);
  return disk || mobile ? 0 : 1;
}
