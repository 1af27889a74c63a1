// zephlin: a small host of the library. `zephlin watch` prints every event
// with the device's mount point until interrupted.
#include <zephlin/zephlin.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

const char* eventName(IPod_Event_Type event) {
  static const char* const names[] = {
      "ARRIVING",     "CONNECTED",  "REMOVING",     "REMOVED",           "DFU_CONNECTED",  "DFU_DISCONNECTED",
      "RECOVERY_CONNECTED", "RECOVERY_DISCONNECTED", "OPEN_FAILED", "DISCARDED", "CONNECTING", "PAIR_FAILED",
      "CONNECT_ERROR", "PAIR_LOCKED", "DISCONNECTED", "PAIRED", "PAIR_FAILED_V7"};
  const int i = static_cast<int>(event);
  return i >= 0 && i < static_cast<int>(sizeof names / sizeof names[0]) ? names[i] : "UNKNOWN";
}

class PrintingListener : public IPodListener {
 public:
  void onEvent(IPod_Event_Type event, IIPod* device) override {
    const QByteArray where = device ? device->getMountPoint().toUtf8() : QByteArray();
    std::printf("IPOD_EVENT_%s %s\n", eventName(event), where.constData());
    std::fflush(stdout);
    // A host lists the disk-mode devices it accepts so they can be found
    // and removed again.
    if (event == IPOD_EVENT_CONNECTED && device && device->getDeviceType() == IIPod::DEVICE_TYPE_DISK)
      if (auto* medium = dynamic_cast<IPodMedium*>(GetIPodMedium()))
        if (!medium->getIPodByMountPoint(device->getMountPoint())) medium->addIpodToList(device);
  }
};

int watch() {
  Initialize_Corvane();
  IIPodMedium* medium = GetIPodMedium();
  PrintingListener listener;
  medium->registerIPodListener(&listener);
  if (!medium->startIPodDetect()) std::fprintf(stderr, "zephlin: the volume scanner could not start\n");
  if (!medium->startIPhoneDetect())
    std::fprintf(stderr, "zephlin: mobile-device detection is not available (is usbmuxd running?)\n");
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (!g_stop) usleep(100 * 1000);
  medium->unregisterIPodListener(&listener);
  Uninitialize_Corvane();
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: zephlin watch\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "watch") == 0) return watch();
  return usage();
}
