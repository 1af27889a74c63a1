// SPDX-License-Identifier: LGPL-2.1-or-later
// zephlin watch: every event as it happens, until Ctrl-C (or, with --demo,
// until the scene has played).
#include "commands.h"
#include "not_mounted.h"
#include "volumes_not_utf8.h"
#include "output.h"
#include "session.h"

#include <QJsonObject>

#include <memory>

namespace ztool {

namespace {

// Pause between the moves of the demo scene, so a reader can follow it.
constexpr std::chrono::milliseconds kScenePause(400);

// Runs on the thread that raised the event, through the observer set in runWatch. Device details
// appear only when hasSummary is set, which Host does for the events that add a device.
void printEvent(const EventReport& e, bool json) {
  if (json) {
    QJsonObject o;
    o["type"] = "event";
    // UTC here, while the text form below prints the local time that Host recorded.
    o["time"] = e.time.toUTC().toString(Qt::ISODateWithMs);
    o["event"] = eventName(e.event);
    o["code"] = e.event;
    o["kind"] = kindName(e.kind);
    o["key"] = e.key;
    if (e.hasSummary) o["device"] = summaryJson(e.summary);
    printJson(o);
    return;
  }
  QStringList lines;
  lines << QString("%1  %2  %3  %4")
               .arg(e.time.toString("HH:mm:ss.zzz"), QString(eventName(e.event)).leftJustified(21),
                    QString(kindName(e.kind)).leftJustified(8), e.key);
  // The indent of 14 is the 12 characters of "HH:mm:ss.zzz" plus two spaces, so the summary starts
  // under the event name.
  if (e.hasSummary) lines << QString(14, ' ') + summaryText(e.summary);
  printLines(lines);
}

// The scene's narration is a note: it goes with the events on a terminal
// and leaves standard output to them (text or JSON).
std::vector<DemoScene::Step> narrated(std::vector<DemoScene::Step> steps) {
  for (DemoScene::Step& step : steps) {
    auto act = step.act;
    const QString what = step.what;
    step.act = [act, what] {
      printNote("-- " + what);
      act();
    };
  }
  return steps;
}

}  // namespace

int runWatch(const Options& options) {
  Session session(options);
  const bool json = options.json;
  session.host().setObserver([json, options](const EventReport& e) {
    if (shown(options, e.kind)) printEvent(e, json);
  });
  if (!session.open()) return 1;
  // The demo scene plays every device it has; --disk and --mobile then
  // choose what is shown.
  const bool disk = (options.disk || session.isDemo()) && session.startDiskDetection();
  const bool mobile = (options.mobile || session.isDemo()) && session.startMobileDetection();
  if (!disk && !mobile) return 1;

  int status = 0;
  if (session.isDemo()) {
    DemoScene& demo = session.demo();
    const bool played = DemoScene::play(session.host(), narrated(demo.arrivals()), kScenePause, stopRequested) &&
                        DemoScene::play(session.host(), narrated(demo.departures()), kScenePause, stopRequested);
    if (!played && !stopRequested()) {
      printError("the demo scene did not play through; run with -v to see the library's log");
      status = 1;
    }
  } else {
    // iPods plugged in but not mounted, heard of apart from the manager's
    // events, while watching disk-mode iPods.
    std::unique_ptr<NotMountedWatch> notMounted;
    if (disk) notMounted.reset(new NotMountedWatch(json));
    const char* what = !options.mobile ? "disk-mode iPods" : !options.disk ? "mobile devices" : "devices";
    printNote(QString("watching for %1; press Ctrl-C to stop").arg(what));
    // Volumes the library cannot announce, looked for again each second (the
    // library reads its list again only when the mount table changed).
    VolumesNotUtf8 notUtf8;
    while (!stopRequested()) {
      if (disk) notUtf8.tell();
      session.host().waitFor([](const std::vector<HostDevice>&) { return false; }, std::chrono::seconds(1),
                             stopRequested);
    }
  }
  session.finish();
  return status;
}

}  // namespace ztool
