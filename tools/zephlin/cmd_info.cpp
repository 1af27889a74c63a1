// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin info: everything the library can say about one device.
#include "commands.h"
#include "output.h"
#include "report.h"
#include "session.h"
#include "system_checks.h"
#include "terminal_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ztool {

namespace {

// How long a named mobile device may take to arrive without --wait.
constexpr std::chrono::seconds kDefaultUdidWait(10);

QString withoutHyphens(QString text) { return text.remove('-'); }

// Whether `held` is the device named on the command line. Call under
// Host::inspect.
bool matches(const HostDevice& held, const Options& options, const QString& volume) {
  IIPod* d = held.device;
  if (!d || !held.settled) return false;
  if (!volume.isEmpty()) return held.kind == DeviceKind::Disk && held.described && d->getMountPoint() == volume;
  const QString id = options.udid;
  const Qt::CaseSensitivity ci = Qt::CaseInsensitive;
  if (deviceKey(d, held.kind).compare(id, ci) == 0) return true;
  const QString udid = d->getBaseUDID();
  if (!udid.isEmpty() && (udid.compare(id, ci) == 0 || withoutHyphens(udid).compare(withoutHyphens(id), ci) == 0))
    return true;
  if (held.kind == DeviceKind::Recovery || held.kind == DeviceKind::Dfu) {
    const uint64_t ecid = d->getECID();
    QString text = id;
    if (text.startsWith("ecid:", ci)) text = text.mid(5);
    bool ok = false;
    const qulonglong value = text.startsWith("0x", ci) ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    if (ok && value == ecid) return true;
  }
  return false;
}

// Validates a --volume path: an existing folder with iPod_Control at its
// top. Gives the path as the mount table writes it, or empty after saying
// what is wrong.
QString checkedVolume(const QString& given) {
  const QFileInfo info(given);
  if (!info.exists()) {
    printError(QString("%1 does not exist; give the folder the iPod is mounted at").arg(given));
    return QString();
  }
  if (!info.isDir()) {
    printError(QString("%1 is not a folder; give the folder the iPod is mounted at").arg(given));
    return QString();
  }
  const QString path = info.canonicalFilePath();
  // A folder this user cannot enter hides what it holds: say so rather than
  // that it holds no iPod_Control.
  if (::access(QFile::encodeName(path).constData(), R_OK | X_OK) != 0) {
    printError(QString("cannot look into %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return QString();
  }
  if (!QFileInfo::exists(path + "/iPod_Control")) {
    printError(QString("%1 is not an iPod volume: it has no iPod_Control at its top").arg(path));
    return QString();
  }
  return path;
}

// Says what keeps the device from being described in full; false when
// nothing does. The description printed is then partial, and the exit
// status says so. What the library says ended the arrival short (an answer
// it refused, say) comes before the state's general advice.
bool adviseOnState(const DeviceReport& report) {
  const QString& state = report.state;
  bool partial = true;
  if (state == "locked")
    printError("the device is locked with a passcode: unlock it, answer 'Trust' on its screen, then run again");
  else if (!report.arrivalFailure.isEmpty())
    printError(report.arrivalFailure);
  else if (state == "not-paired")
    printError("the device is not paired with this computer: unlock it and answer 'Trust' on its screen");
  else if (state == "connect-error")
    printError("the device could not be connected: unplug it, plug it in again and run again");
  else if (state == "open-failed")
    printError("the library could not open the device");
  else
    partial = false;
  if (report.applicationsCut) {
    printError(QString("the device's application list was cut after %1 applications: it has more than the library "
                       "lists")
                   .arg(report.applications.size()));
    partial = true;
  }
  return partial;
}

}  // namespace

int runInfo(const Options& options) {
  Session session(options);
  QString volume;
  if (!options.volume.isEmpty() && !options.demo) {
    // The library names a volume by its path as text: bytes that are no
    // UTF-8 would name another folder, or none.
    if (!isUtf8(options.volumeBytes)) {
      printErrorShown(terminalBytes(options.volumeBytes) +
                      terminalText(" is not UTF-8: the library names volumes by their paths as text, so it cannot "
                                   "describe one mounted there; mount it at a folder whose name is UTF-8"));
      return 1;
    }
    volume = checkedVolume(options.volume);
    if (volume.isEmpty()) return 1;
  }
  if (!session.open()) return 1;

  Host& host = session.host();
  std::chrono::milliseconds wait(0);
  if (options.demo) {
    session.startDiskDetection();
    session.startMobileDetection();
    if (!DemoScene::play(host, session.demo().arrivals(), std::chrono::milliseconds(0), stopRequested)) {
      printError("the demo scene did not come together; run with -v to see the library's log");
      return 1;
    }
    if (!options.volume.isEmpty())
      volume = QDir::cleanPath(options.volume);
    else if (options.udid.isEmpty())
      volume = session.demo().ipodVolume();
    // Every device of the scene has arrived by now: none is waited for.
  } else if (!volume.isEmpty()) {
    // A host adds a volume it was told about the same way the scanner adds
    // the ones it finds; the events arrive here, on this thread.
    host.medium()->addIPodByMountPoint(volume, IIPod::DEVICE_TYPE_DISK, nullptr);
  } else {
    // Recovery and DFU-mode devices are reached without usbmuxd; every
    // other device needs it, so without it there is nothing to wait for.
    const bool byEcid = options.udid.startsWith("ecid:", Qt::CaseInsensitive) ||
                        options.udid.startsWith("0x", Qt::CaseInsensitive);
    Advice problem;
    if (!byEcid && session.probeUsbmuxdOnce(&problem) != Usbmuxd::Answers) {
      printError(problem);
      return 1;
    }
    session.startMobileDetection();
    wait = options.waitSeconds >= 0 ? std::chrono::milliseconds(static_cast<long long>(options.waitSeconds * 1000))
                                    : std::chrono::milliseconds(kDefaultUdidWait);
  }

  const auto found = [&](const std::vector<HostDevice>& devices) {
    for (const HostDevice& d : devices)
      if (matches(d, options, volume)) return true;
    return false;
  };
  host.waitFor(found, wait, stopRequested);

  bool reported = false;
  DeviceReport report;
  host.inspect([&](const std::vector<HostDevice>& devices) {
    for (const HostDevice& d : devices)
      if (matches(d, options, volume)) {
        report = gatherReport(d);
        reported = true;
        return;
      }
  });
  session.finish();

  if (!reported) {
    if (!volume.isEmpty())
      printError(QString("no iPod was found at %1").arg(volume));
    else
      printError(QString("no device %1 arrived; check that it is plugged in and unlocked, or give a longer --wait")
                     .arg(options.udid));
    return 1;
  }
  if (options.json) {
    QJsonObject o = reportJson(report);
    o["type"] = "info";
    printJson(o);
  } else {
    printLines(reportText(report));
  }
  return adviseOnState(report) ? 1 : 0;
}

}  // namespace ztool
