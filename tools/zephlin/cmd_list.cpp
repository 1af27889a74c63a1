// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin list: the devices present now, one line each.
#include "commands.h"
#include "not_mounted.h"
#include "volumes_not_utf8.h"
#include "output.h"
#include "session.h"
#include "text_format.h"

#include <QJsonObject>

namespace ztool {

namespace {

// Without --wait: at least this long for the first arrivals to begin, then
// until no arrival is under way, but never longer than the limit.
constexpr std::chrono::milliseconds kMinimumWait(500);
constexpr std::chrono::milliseconds kSettleLimit(3000);
// The volume scanner's first passes take far less than this.
constexpr std::chrono::milliseconds kScannerWait(300);

std::chrono::milliseconds fromSeconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

bool allSettled(const std::vector<HostDevice>& devices) {
  for (const HostDevice& d : devices)
    if (!d.settled) return false;
  return true;
}

void waitForArrivals(Session& session, const Options& options) {
  Host& host = session.host();
  const auto never = [](const std::vector<HostDevice>&) { return false; };
  if (session.isDemo()) {
    DemoScene::play(host, session.demo().arrivals(), std::chrono::milliseconds(0), stopRequested);
    return;
  }
  if (options.waitSeconds >= 0) {
    host.waitFor(never, fromSeconds(options.waitSeconds), stopRequested);
    return;
  }
  if (!options.mobile || !session.usbmuxdAvailable()) {
    host.waitFor(never, kScannerWait, stopRequested);
    return;
  }
  host.waitFor(never, kMinimumWait, stopRequested);
  host.waitFor(allSettled, kSettleLimit - kMinimumWait, stopRequested);
}

}  // namespace

int runList(const Options& options) {
  Session session(options);
  if (!session.open()) return 1;
  // The demo scene plays every device it has; --disk and --mobile then
  // choose what is shown.
  const bool disk = (options.disk || session.isDemo()) && session.startDiskDetection();
  const bool mobile = (options.mobile || session.isDemo()) && session.startMobileDetection();
  if (!disk && !mobile) return 1;
  waitForArrivals(session, options);

  struct Row {
    QString state;
    DeviceSummary summary;
  };
  std::vector<Row> rows;
  session.host().inspect([&rows, &options](const std::vector<HostDevice>& devices) {
    for (const HostDevice& d : devices)
      if (shown(options, d.kind)) rows.push_back({stateName(d.lastEvent), gatherSummary(d.device, d.kind)});
  });

  // iPods plugged in whose volumes are not mounted are no devices of the
  // manager's; the library lists them apart.
  const QList<UnmountedIPod> unmounted = disk && !session.isDemo() ? getUnmountedIPods() : QList<UnmountedIPod>();
  if (disk && !session.isDemo()) VolumesNotUtf8().tell();

  if (options.json) {
    for (const Row& row : rows) {
      QJsonObject o = summaryJson(row.summary);
      o["type"] = "device";
      o["kind"] = kindName(row.summary.kind);
      o["key"] = row.summary.key;
      o["state"] = row.state;
      printJson(o);
    }
    for (const UnmountedIPod& ipod : unmounted) printJson(notMountedJson(ipod));
  } else if (rows.empty() && unmounted.isEmpty()) {
    printNote("no devices found");
  } else {
    TextTable table;
    table.addRow({"KIND", "STATE", "NAME", "GENERATION", "TYPE/MODEL", "FIRMWARE", "KEY"});
    for (const Row& row : rows) {
      const DeviceSummary& s = row.summary;
      const bool recovery = s.kind == DeviceKind::Recovery || s.kind == DeviceKind::Dfu;
      table.addRow({kindName(s.kind), row.state, orDash(s.name), orDash(s.generationName),
                    recovery ? "ECID " + ecidText(s.ecid) : orDash(!s.productType.isEmpty() ? s.productType : s.modelNumber),
                    orDash(s.firmware), s.key});
    }
    for (const UnmountedIPod& ipod : unmounted) table.addRow(notMountedRow(ipod));
    printLines(table.render());
  }
  for (const UnmountedIPod& ipod : unmounted) adviseMounting(ipod);
  session.finish();
  // Detection that could not start (an error was printed) leaves the list
  // incomplete. A missing usbmuxd is only a note while disks are listed.
  return (options.disk && !disk) || (options.mobile && !mobile && session.usbmuxdAvailable()) ? 1 : 0;
}

}  // namespace ztool
