// SPDX-License-Identifier: LGPL-2.1-or-later
// A tiny host built against an installed libzephlin. First it runs as a host
// that asked for no log lines (nothing may reach its streams), then it takes
// the library's log and drives one disk-mode device through its lifecycle by
// hand, printing the events and the log lines it received.
#include <supportkit/log.h>
#include <zephlin/zephlin.h>

#include <cstdio>
#include <string>

namespace {

struct Recorder : IPodListener {
  std::string events;
  IIPod* device = nullptr;
  void onEvent(IPod_Event_Type event, IIPod* d) override {
    events += std::to_string(event) + " ";
    if (event == IPOD_EVENT_ARRIVING) device = d;
  }
};

}  // namespace

int main() {
  // A bare host: detection starts and stops without a word on its streams.
  Initialize_Corvane();
  if (!GetIPodMedium() || !GetIPodMedium()->startIPodDetect()) return 1;
  GetIPodMedium()->startIPhoneDetect();
  Uninitialize_Corvane();

  std::string log;
  supportkit::setLogSink([&log](const char* tag, int level, const char* message) {
    log += "[" + std::string(tag) + ":" + std::to_string(level) + "] " + message + "\n";
  });
  Log("host", 0, "%s", "the host's own line");

  Initialize_Corvane();
  auto* medium = static_cast<IPodMedium*>(GetIPodMedium());
  Recorder recorder;
  medium->registerIPodListener(&recorder);
  const QString path = "/nonexistent/Consumer iPod";
  medium->addIPodByMountPoint(path, IIPod::DEVICE_TYPE_DISK, nullptr);
  if (!recorder.device) return 1;
  medium->addIpodToList(recorder.device);
  if (medium->getIPodByMountPoint(path) != recorder.device) return 1;
  medium->removeIPodByMountPoint(path);
  medium->unregisterIPodListener(&recorder);
  medium->deleteIPod(&recorder.device);
  Uninitialize_Corvane();
  supportkit::setLogSink(nullptr);

  const QByteArray name = ipod_name_from_generation(GEN_CLASSIC_1).toUtf8();
  std::printf("%s %s\nevents %s\n%s", DLLVersion(), name.constData(), recorder.events.c_str(), log.c_str());
  return recorder.device == nullptr ? 0 : 1;
}
