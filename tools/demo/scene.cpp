// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scene.h"

#include <mobilebridge/demo_platform.h>
#include <zephlin/annotated_mutex.h>
#include <zephlin/testing.h>
#include <zephlin/volume_source.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace demo {

// Stages a scripted set of simulated devices: a paired iPhone, a locked one, an iPod volume in a
// temporary folder and a DFU-mode device. install() writes the volume, prepares the backend and
// puts both it and the volume source in place; arrivals() and departures() then return steps whose
// actions change them, each with the device count to wait for. The steps share the scene's State
// by reference, so they may run only while the scene is alive and installed, arrivals before
// departures. uninstall() takes everything down again.
const char* const Scene::kPhoneUdid = "5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3";
const char* const Scene::kLockedUdid = "9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b";
const uint64_t Scene::kDfuEcid = 0x1A2B3C4D5E6FULL;

namespace {

// UniqueDeviceID repeats kPhoneUdid, the identifier the device is added under; change both
// together.
const char kPhoneDomain[] =
    "<plist version=\"1.0\"><dict>"
    "<key>DeviceName</key><string>Demo iPhone</string>"
    "<key>SerialNumber</key><string>F17QD3M05MG7</string>"
    "<key>ModelNumber</key><string>MG492</string>"
    "<key>ProductType</key><string>iPhone7,2</string>"
    "<key>ProductVersion</key><string>12.5.7</string>"
    "<key>UniqueDeviceID</key><string>5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3</string>"
    "<key>DeviceEnclosureColor</key><string>#e1e4e3</string>"
    "</dict></plist>";

// The app list comes in two replies, one app in each: this one has the status
// BrowsingApplications, and kBrowseLast ends the listing with Complete.
const char kBrowseFirst[] =
    "<plist version=\"1.0\"><dict><key>Status</key><string>BrowsingApplications</string>"
    "<key>CurrentList</key><array><dict>"
    "<key>CFBundleIdentifier</key><string>com.example.fieldnotes</string>"
    "<key>CFBundleName</key><string>FieldNotes</string>"
    "<key>CFBundleDisplayName</key><string>Field Notes</string>"
    "<key>Container</key><string>/private/var/mobile/Containers/Data/Application/3F2A</string>"
    "</dict></array></dict></plist>";

const char kBrowseLast[] =
    "<plist version=\"1.0\"><dict><key>Status</key><string>Complete</string>"
    "<key>CurrentList</key><array><dict>"
    "<key>CFBundleIdentifier</key><string>com.example.tideradio</string>"
    "<key>CFBundleName</key><string>TideRadio</string>"
    "<key>CFBundleDisplayName</key><string>Tide Radio</string>"
    "<key>Container</key><string>/private/var/mobile/Containers/Data/Application/77C1</string>"
    "</dict></array></dict></plist>";

// UniqueDeviceID has to stay equal to kLockedUdid.
const char kLockedDomain[] =
    "<plist version=\"1.0\"><dict>"
    "<key>DeviceName</key><string>Locked iPhone</string>"
    "<key>SerialNumber</key><string>DNPJL0CKDTTN</string>"
    "<key>ModelNumber</key><string>MD297</string>"
    "<key>ProductType</key><string>iPhone5,1</string>"
    "<key>ProductVersion</key><string>6.1.3</string>"
    "<key>UniqueDeviceID</key><string>9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b</string>"
    "</dict></plist>";

// The iPod classic's files, as the device keeps them in iPod_Control/Device.
const char kSysInfo[] =
    "BoardHwName: iPod M25\n"
    "pszSerialNumber: 8K8213DE9QZ\n"
    "ModelNumStr: MB147\n"
    "visibleBuildID: 0x01138000 (1.1.3)\n";

// Carries the same serial number as kSysInfo, so both files describe one device.
const char kSysInfoExtended[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "  <key>SerialNumber</key><string>8K8213DE9QZ</string>\n"
    "  <key>FamilyID</key><integer>11</integer>\n"
    "  <key>AudioCodecs</key>\n  <dict>\n"
    "    <key>MP3</key><dict><key>Mono</key><true/><key>Stereo</key><true/>"
    "<key>MaximumSampleRate</key><integer>48000</integer><key>MaximumDataRate</key><integer>320</integer></dict>\n"
    "    <key>AAC</key><dict><key>AppleDRM</key><true/><key>MaximumSampleRate</key><integer>48000</integer></dict>\n"
    "  </dict>\n"
    "</dict>\n</plist>\n";

}  // namespace

// The demo's mounted volumes: the iPod's, while it is "plugged in".
class DemoVolumes : public VolumeSource {
 public:
  // Leaves the flag set, so asking repeatedly gives the same answer until volumes() has been read.
  bool changed() override {
    zephlin::MutexLock lock(m_mutex);
    return m_changed;
  }
  QStringList volumes() override {
    zephlin::MutexLock lock(m_mutex);
    // Cleared under the same lock that reads the list, so a set() from another thread falls either
    // wholly before this read or after it and raises the flag again.
    m_changed = false;
    return m_volumes;
  }
  void set(const QStringList& volumes) {
    zephlin::MutexLock lock(m_mutex);
    m_volumes = volumes;
    m_changed = true;
  }

 private:
  zephlin::Mutex m_mutex;
  QStringList m_volumes ZEPHLIN_GUARDED_BY(m_mutex);
  // Starts true, so the first look reports a change even before set() was called.
  bool m_changed ZEPHLIN_GUARDED_BY(m_mutex) = true;
};

// The device pointers come from `backend` and are used only with it. `dfu` stays null until the
// DFU arrival has run, and its departure needs the pointer stored there.
struct Scene::State {
  std::unique_ptr<QTemporaryDir> dir;
  std::shared_ptr<mobilebridge::SimulatedBackend> backend;
  std::shared_ptr<DemoVolumes> volumes;
  am_device* phone = nullptr;
  am_device* locked = nullptr;
  am_recovery_device* dfu = nullptr;
  bool installed = false;
};

Scene::Scene() : m_state(new State) {}

Scene::~Scene() { uninstall(); }

// Empty before install() and after uninstall(), when there is no temporary folder.
QString Scene::ipodVolume() const { return m_state->dir ? m_state->dir->path() + "/Demo iPod" : QString(); }

// On failure the backend and the volume source have not been touched, and `installed` stays false,
// so a later uninstall() does nothing.
bool Scene::install(QString& error) {
  State& s = *m_state;
  s.dir.reset(new QTemporaryDir(QDir::tempPath() + "/zephlin-demo-XXXXXX"));
  const QString device = ipodVolume() + "/iPod_Control/Device";
  QFile sysInfo(device + "/SysInfo"), extended(device + "/SysInfoExtended");
  // The checks stop at the first failure, so the files are opened only once their folder exists.
  // The sizes leave out the literal's closing NUL, and a short write counts as a failure.
  const bool written = s.dir->isValid() && QDir().mkpath(device) && sysInfo.open(QIODevice::WriteOnly) &&
                       sysInfo.write(kSysInfo) == qint64(sizeof kSysInfo - 1) &&
                       extended.open(QIODevice::WriteOnly) &&
                       extended.write(kSysInfoExtended) == qint64(sizeof kSysInfoExtended - 1);
  // Closing flushes both files before the volume can be announced to a reader.
  sysInfo.close();
  extended.close();
  if (!written) {
    error = QString("cannot write the demo volume under %1").arg(QDir::tempPath());
    // Dropping the QTemporaryDir also deletes whatever was written into it.
    s.dir.reset();
    return false;
  }

  s.backend = std::make_shared<mobilebridge::SimulatedBackend>();
  s.phone = s.backend->addDevice(kPhoneUdid);
  s.backend->setDomainXml(s.phone, "", kPhoneDomain);
  // Added in the order of the listing: the reply with the status Complete has to come last.
  s.backend->addBrowseReplyXml(s.phone, kBrowseFirst);
  s.backend->addBrowseReplyXml(s.phone, kBrowseLast);

  s.locked = s.backend->addDevice(kLockedUdid);
  s.backend->setDomainXml(s.locked, "", kLockedDomain);
  s.backend->setPaired(s.locked, false);
  // Besides being unpaired, this phone answers a pairing attempt with the password-protected
  // error, as one locked by a passcode does.
  s.backend->setResult(s.locked, "AMDevicePair", kAMDPasswordProtectedError);

  s.volumes = std::make_shared<DemoVolumes>();
  // Put in place only after both phones are set up; neither is attached yet, which is left to the
  // arrivals.
  mobilebridge::installDemoBackend(s.backend);
  setVolumeSource(s.volumes);
  s.installed = true;
  return true;
}

// The flag makes a second call harmless, as when the destructor follows an explicit uninstall().
// The volume source and backend are withdrawn before the scene drops its own references, and the
// folder with the iPod's files is deleted last.
void Scene::uninstall() {
  State& s = *m_state;
  if (!s.installed) return;
  s.installed = false;
  setVolumeSource(nullptr);
  mobilebridge::releaseBackend();
  s.backend.reset();
  s.volumes.reset();
  s.dir.reset();
}

// The goals are running totals, not one per step: after the third arrival, three devices are to
// have settled. Changing the order or number of steps means renumbering them.
std::vector<Scene::Move> Scene::arrivals() {
  State& s = *m_state;
  const auto settled = [](size_t n) { return Goal{Goal::SettledAtLeast, n}; };
  return {
      {"an iPhone is plugged in and trusts this computer", [&s] { s.backend->attach(s.phone); }, settled(1)},
      {"a passcode-locked iPhone is plugged in", [&s] { s.backend->attach(s.locked); }, settled(2)},
      {"an iPod classic is mounted", [this, &s] { s.volumes->set({ipodVolume()}); }, settled(3)},
      {"a device in DFU mode is plugged in", [&s] { s.dfu = s.backend->addDfuDevice(kDfuEcid); }, settled(4)},
  };
}

// Counts down from the four devices that arrived: with the iPhone gone at most 3 are still held,
// and after the last step none.
std::vector<Scene::Move> Scene::departures() {
  State& s = *m_state;
  const auto held = [](size_t n) { return Goal{Goal::HeldAtMost, n}; };
  return {
      {"the iPhone is unplugged", [&s] { s.backend->detach(s.phone); }, held(3)},
      {"the locked iPhone is unplugged", [&s] { s.backend->detach(s.locked); }, held(2)},
      {"the iPod is ejected", [&s] { s.volumes->set({}); }, held(1)},
      {"the DFU-mode device is unplugged", [&s] { s.backend->removeRecoveryDevice(s.dfu); }, held(0)},
  };
}

}  // namespace demo
