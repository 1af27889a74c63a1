// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's commands on the demo scene: the simulated backend and a demo
// volume in place of the real platform, through the library's own paths.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

using namespace tooltest;

namespace {

// Device keys as the tool prints them. The hex digits are lower case on purpose: the info test
// passes this one in upper case and expects this spelling back.
const QString kPhone = "5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3";
const QString kLocked = "9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b";
// The key is the ECID behind an "ecid:" prefix, with upper-case digits. That case also matters to
// the pointer check in the text test, which looks for lower-case hex only.
const QString kDfu = "ecid:0x1A2B3C4D5E6F";

// A disk's key is the path of its volume, and only the last folder is fixed, so tests compare the
// ending and then file the device under the plain key "disk".
bool isDiskKey(const QString& key) { return key.endsWith("/Demo iPod"); }

// Sorted, so that comparisons don't depend on the order of the keys in the object.
QStringList keysOf(const QJsonObject& o) {
  QStringList keys = o.keys();
  keys.sort();
  return keys;
}

// The stream of one `watch --demo --json` run, grouped by device.
struct WatchedScene {
  ToolRun run;
  // Every event in the order printed, for checks that apply to each one.
  QList<QJsonObject> events;
  QStringList badLines;
  // Keeps the order of events within a device but drops the order between devices, so the scripted
  // devices may interleave freely.
  QMap<QString, QStringList> eventsByKey;
  QMap<QString, QJsonObject> addedSummary;  // the "device" object of each device's adding event
};

// Starts a fresh run on each call and asserts nothing itself. Callers check the exit code before
// they rely on the maps.
WatchedScene watchScene() {
  WatchedScene scene;
  scene.run = runTool({"watch", "--demo", "--json"});
  scene.events = jsonLines(scene.run.out, &scene.badLines);
  for (const QJsonObject& e : scene.events) {
    QString key = e["key"].toString();
    if (isDiskKey(key)) key = "disk";
    scene.eventsByKey[key] << e["event"].toString();
    // An event without a "device" object adds no entry here, so the map's keys are exactly the
    // devices that got a summary. QMap keeps them sorted: "5e1f..." comes before "disk", and
    // "disk" before "ecid:...".
    if (e.contains("device")) scene.addedSummary[key] = e["device"].toObject();
  }
  return scene;
}

TEST(ToolDemo, WatchJsonGivesEachScriptedDeviceItsEventsInOrderAndExits) {
  const WatchedScene scene = watchScene();
  // Checked first, since the exit code and output of a run that didn't finish say nothing about
  // the scene.
  ASSERT_TRUE(scene.run.finished) << scene.run.err.toStdString();
  EXPECT_EQ(scene.run.exitCode, 0) << scene.run.err.toStdString();
  EXPECT_TRUE(scene.badLines.isEmpty()) << scene.badLines.join('\n').toStdString();

  // The locked phone goes from PAIR_LOCKED straight to DISCONNECTED: it has no ARRIVING or
  // CONNECTED, yet still gets REMOVING and REMOVED.
  const QMap<QString, QStringList> expected = {
      {kPhone, {"CONNECTING", "PAIRED", "ARRIVING", "CONNECTED", "DISCONNECTED", "REMOVING", "REMOVED"}},
      {kLocked, {"CONNECTING", "PAIR_LOCKED", "DISCONNECTED", "REMOVING", "REMOVED"}},
      {"disk", {"ARRIVING", "CONNECTED", "REMOVING", "REMOVED"}},
      {kDfu, {"DFU_CONNECTED", "DFU_DISCONNECTED"}},
  };
  // Comparing whole maps also fails on an unexpected device or on an extra or repeated event.
  EXPECT_EQ(scene.eventsByKey, expected);

  const QMap<QString, QString> kinds = {{kPhone, "mobile"}, {kLocked, "mobile"}, {"disk", "disk"}, {kDfu, "dfu"}};
  for (const QJsonObject& e : scene.events) {
    const QString key = isDiskKey(e["key"].toString()) ? "disk" : e["key"].toString();
    EXPECT_EQ(e["type"].toString(), "event");
    // An unknown key yields an empty expected kind, so a stray device fails here as well.
    EXPECT_EQ(e["kind"].toString(), kinds.value(key)) << key.toStdString();
    EXPECT_TRUE(QDateTime::fromString(e["time"].toString(), Qt::ISODateWithMs).isValid());
    // The numeric code travels with the name.
    const QStringList names = {"ARRIVING", "CONNECTED", "REMOVING", "REMOVED", "DFU_CONNECTED", "DFU_DISCONNECTED"};
    // A name's position in the list is its expected code, from 0 for ARRIVING to 5 for
    // DFU_DISCONNECTED, so the order must stay. Other events, such as PAIRED, are not in the list
    // and their codes are not checked.
    if (names.contains(e["event"].toString())) {
      EXPECT_EQ(e["code"].toInt(), names.indexOf(e["event"].toString()));
    }
  }
}

TEST(ToolDemo, WatchJsonSummarisesADeviceOnceItIsAdded) {
  const WatchedScene scene = watchScene();
  ASSERT_EQ(scene.run.exitCode, 0) << scene.run.err.toStdString();
  // Only the adding events carry a summary: three devices are added, the
  // locked iPhone never is.
  EXPECT_EQ(scene.addedSummary.keys(), (QStringList{kPhone, "disk", kDfu}));

  const QJsonObject phone = scene.addedSummary[kPhone];
  EXPECT_EQ(phone["name"].toString(), "Demo iPhone");
  EXPECT_EQ(phone["generation"].toInt(), 52);
  EXPECT_EQ(phone["generationName"].toString(), "iPhone 6");
  EXPECT_EQ(phone["productType"].toString(), "iPhone7,2");
  EXPECT_EQ(phone["modelNumber"].toString(), "MG492");
  EXPECT_EQ(phone["firmware"].toString(), "12.5.7");

  const QJsonObject ipod = scene.addedSummary["disk"];
  EXPECT_EQ(ipod["name"].toString(), "Demo iPod");
  EXPECT_EQ(ipod["generation"].toInt(), 19);
  EXPECT_EQ(ipod["generationName"].toString(), "iPod classic");
  EXPECT_EQ(ipod["modelNumber"].toString(), "MB147");
  // Tests for the key itself, as toString() would give an empty string for a missing key and an
  // empty value alike.
  EXPECT_FALSE(ipod.contains("ecid"));

  EXPECT_EQ(scene.addedSummary[kDfu]["ecid"].toString(), "0x1A2B3C4D5E6F");
}

TEST(ToolDemo, WatchTextPrintsAlignedEventLinesWithSummariesAndNoPointers) {
  const ToolRun run = runTool({"watch", "--demo"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Time with milliseconds, two spaces, event name, kind, then the key up to the end of the line,
  // so a path with spaces such as ".../Demo iPod" is captured whole.
  const QRegularExpression eventLine(R"(^\d\d:\d\d:\d\d\.\d\d\d  (\S+)\s+(disk|mobile|dfu|recovery)\s+(.+)$)");
  QMap<QString, QStringList> byKey;
  // Start columns of the kind field over all event lines. Aligned output leaves one value in the
  // set.
  QSet<int> kindColumns;
  QStringList lines = run.outLines();
  for (int i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch m = eventLine.match(lines[i]);
    // Summary lines don't have this shape and are passed over. An event line that lost the shape
    // would be passed over too, and then shows up as missing in the per-device checks after the
    // loop.
    if (!m.hasMatch()) continue;
    kindColumns << m.capturedStart(2);
    const QString key = isDiskKey(m.captured(3)) ? "disk" : m.captured(3);
    byKey[key] << m.captured(1);
    // The adding event is followed by the device's summary line.
    if (m.captured(1) == "CONNECTED" && key == kPhone) {
      // Guards the lookup of the next line if the event were the last line printed.
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].trimmed(), "Demo iPhone, iPhone 6 (iPhone7,2), firmware 12.5.7");
    }
    if (m.captured(1) == "CONNECTED" && key == "disk") {
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].trimmed(), "Demo iPod, iPod classic (MB147), firmware 1.1.3");
    }
  }
  EXPECT_EQ(byKey[kLocked], (QStringList{"CONNECTING", "PAIR_LOCKED", "DISCONNECTED", "REMOVING", "REMOVED"}));
  EXPECT_EQ(byKey["disk"], (QStringList{"ARRIVING", "CONNECTED", "REMOVING", "REMOVED"}));
  EXPECT_EQ(byKey[kDfu], (QStringList{"DFU_CONNECTED", "DFU_DISCONNECTED"}));
  // Only the number of events is compared here; their order is covered by the JSON test.
  EXPECT_EQ(byKey[kPhone].size(), 7);
  EXPECT_EQ(kindColumns.size(), 1) << "the kind column is not aligned";
  // The DFU key contains "0x1A2B3C4D5E6F" but doesn't match: after "0x1" comes an upper-case A,
  // which ends the run of lower-case hex digits well short of six.
  EXPECT_FALSE(run.out.contains(QRegularExpression("0x[0-9a-f]{6,}"))) << run.out.toStdString();
}

TEST(ToolDemo, ListShowsTheSceneDevicesWithTheirStates) {
  const ToolRun json = runTool({"list", "--demo", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
  QStringList bad;
  QMap<QString, QJsonObject> byKey;
  for (const QJsonObject& o : jsonLines(json.out, &bad))
    byKey[isDiskKey(o["key"].toString()) ? "disk" : o["key"].toString()] = o;
  EXPECT_TRUE(bad.isEmpty());
  // Counts distinct devices, since objects with equal keys share an entry. The text listing below
  // counts rows.
  ASSERT_EQ(byKey.size(), 4);
  EXPECT_EQ(byKey[kPhone]["state"].toString(), "connected");
  EXPECT_EQ(byKey[kPhone]["generationName"].toString(), "iPhone 6");
  EXPECT_EQ(byKey[kLocked]["state"].toString(), "locked");
  // The firmware is listed even though the phone is locked.
  EXPECT_EQ(byKey[kLocked]["firmware"].toString(), "6.1.3");
  EXPECT_EQ(byKey["disk"]["kind"].toString(), "disk");
  EXPECT_EQ(byKey["disk"]["generation"].toInt(), 19);
  EXPECT_EQ(byKey[kDfu]["kind"].toString(), "dfu");
  EXPECT_EQ(byKey[kDfu]["state"].toString(), "dfu");
  for (const QJsonObject& o : byKey) EXPECT_EQ(o["type"].toString(), "device");

  const ToolRun text = runTool({"list", "--demo"});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  const QStringList lines = text.outLines();
  ASSERT_EQ(lines.size(), 5) << text.out.toStdString();  // header and one line per device
  EXPECT_TRUE(lines[0].startsWith("KIND"));
  const int keyColumn = lines[0].indexOf("KEY");
  // indexOf gives -1 for a missing heading, and 0 is where KIND starts.
  ASSERT_GT(keyColumn, 0);
  for (const QString& line : lines.mid(1)) {
    // Cutting each row at the header's KEY column checks the alignment too: a shifted row would
    // give a clipped or padded key.
    const QString key = line.mid(keyColumn);
    EXPECT_TRUE(key == kPhone || key == kLocked || key == kDfu || isDiskKey(key)) << line.toStdString();
  }
}

TEST(ToolDemo, InfoDescribesTheIpodClassicFromItsDescriptionFiles) {
  // With neither a UDID nor a volume given, info on the demo scene describes the iPod.
  const ToolRun run = runTool({"info", "--demo", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  QStringList bad;
  const QList<QJsonObject> objects = jsonLines(run.out, &bad);
  // Must hold before objects[0] is read.
  ASSERT_EQ(objects.size(), 1);
  const QJsonObject info = objects[0];
  EXPECT_EQ(info["type"].toString(), "info");
  EXPECT_EQ(info["kind"].toString(), "disk");
  EXPECT_EQ(info["generation"].toInt(), 19);
  EXPECT_EQ(info["generationName"].toString(), "iPod classic");
  EXPECT_EQ(info["modelNumber"].toString(), "MB147");
  EXPECT_EQ(info["serialNumber"].toString(), "8K8213DE9QZ");
  // The default of -1 keeps a missing id distinct from a real 0 in the failure message.
  EXPECT_EQ(info["familyId"].toInt(-1), 11);
  EXPECT_EQ(info["description"].toString(), "SysInfoExtended+SysInfo");
  // The demo volume is a folder on the machine running the test, so the file system's name can't
  // be fixed.
  EXPECT_FALSE(info["fileSystem"].toString().isEmpty());

  // The lists are compared in order, which also makes the first entry below format 1060, the one
  // the text output shows as 320x320 L565.
  EXPECT_EQ(intList(info["coverArtFormats"], "formatId"), (QList<int>{1060, 1068, 1061, 1055}));
  EXPECT_EQ(intList(info["photoFormats"], "formatId"), (QList<int>{1067, 1024, 1066}));
  const QJsonObject cover = info["coverArtFormats"].toArray()[0].toObject();
  EXPECT_EQ(cover["width"].toInt(), 320);
  EXPECT_EQ(cover["pixelFormatName"].toString(), "L565");
  EXPECT_EQ(intList(info["mediaKinds"]), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10}));
  EXPECT_FALSE(info["capabilities"]["iPhoneFamily"].toBool());
  EXPECT_EQ(info["capabilities"]["checksumType"].toInt(), 1);

  // Its own small audio dictionary, the built-in video limits.
  const QJsonObject codecs = info["codecs"].toObject();
  EXPECT_EQ(codecs["familyId"].toInt(), 11);
  EXPECT_EQ(keysOf(codecs["audio"].toObject()), (QStringList{"AAC", "MP3"}));
  EXPECT_EQ(codecs["audio"]["MP3"]["MaximumDataRate"].toInt(), 320);
  EXPECT_EQ(keysOf(codecs["video"].toObject()), (QStringList{"H.264", "H.264LC", "MPEG4"}));
  // The demo's volume is a folder, not the top of a mount: the library
  // answers no capacity for it, and none is shown.
  EXPECT_TRUE(info["storage"]["volume"].isNull()) << info["storage"].toObject().keys().join(',').toStdString();
  EXPECT_TRUE(info["applications"].toArray().isEmpty());

  const ToolRun text = runTool({"info", "--demo"});
  ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
  const QStringList lines = text.outLines();
  // contains() on a string list matches whole lines, so the column spacing is part of what is
  // checked.
  EXPECT_TRUE(lines.contains("  generation     19  iPod classic")) << text.out.toStdString();
  EXPECT_TRUE(lines.contains("Cover-art formats (4)"));
  EXPECT_TRUE(lines.contains("  1060  320x320  L565    -            -"));
  EXPECT_TRUE(lines.contains("Codecs (family 11)"));
  EXPECT_FALSE(text.out.contains(QRegularExpression(R"(volume  \d[\d.]* [kMGT]?B total)")));
}

TEST(ToolDemo, InfoDescribesTheNamedDemoDevice) {
  // The upper-case UDID shows that the lookup ignores case, while the answer keeps the device's
  // own spelling.
  const ToolRun phoneRun = runTool({"info", "--demo", "--json", "--udid", kPhone.toUpper()});
  ASSERT_EQ(phoneRun.exitCode, 0) << phoneRun.err.toStdString();
  const QList<QJsonObject> phone = jsonLines(phoneRun.out, nullptr);
  ASSERT_EQ(phone.size(), 1);
  EXPECT_EQ(phone[0]["kind"].toString(), "mobile");
  EXPECT_EQ(phone[0]["udid"].toString(), kPhone);
  EXPECT_EQ(phone[0]["generation"].toInt(), 52);
  EXPECT_TRUE(phone[0]["capabilities"]["iPhoneFamily"].toBool());
  // The key must be present and null: unlike the iPod, the phone has no codec description.
  EXPECT_TRUE(phone[0]["codecs"].isNull());
  QStringList bundles;
  for (const QJsonValue& app : phone[0]["applications"].toArray()) bundles << app["bundleIdentifier"].toString();
  EXPECT_EQ(bundles, (QStringList{"com.example.fieldnotes", "com.example.tideradio"}));
  EXPECT_EQ(intList(phone[0]["coverArtFormats"], "formatId"), (QList<int>{3101, 3102}));

  // A locked phone is described as far as it can be, and the status says
  // the description is not whole.
  const ToolRun lockedRun = runTool({"info", "--demo", "--json", "--udid", kLocked});
  // Status 1 still comes with one full JSON object on standard output, and the reason goes to
  // standard error.
  ASSERT_EQ(lockedRun.exitCode, 1) << lockedRun.err.toStdString();
  const QList<QJsonObject> locked = jsonLines(lockedRun.out, nullptr);
  ASSERT_EQ(locked.size(), 1);
  EXPECT_EQ(locked[0]["state"].toString(), "locked");
  EXPECT_EQ(locked[0]["productType"].toString(), "iPhone5,1");
  EXPECT_TRUE(lockedRun.err.contains("passcode")) << lockedRun.err.toStdString();

  // The ECID is given without its "ecid:" prefix and in lower case, and still finds the device,
  // which reports it in upper case.
  const ToolRun dfuRun = runTool({"info", "--demo", "--json", "--udid", "0x1a2b3c4d5e6f"});
  ASSERT_EQ(dfuRun.exitCode, 0) << dfuRun.err.toStdString();
  const QList<QJsonObject> dfu = jsonLines(dfuRun.out, nullptr);
  ASSERT_EQ(dfu.size(), 1);
  EXPECT_EQ(dfu[0]["kind"].toString(), "dfu");
  EXPECT_EQ(dfu[0]["ecid"].toString(), "0x1A2B3C4D5E6F");

  const ToolRun missing = runTool({"info", "--demo", "--udid", "0000"});
  EXPECT_EQ(missing.exitCode, 1);
  // Status 1 is shared with the locked phone, but here nothing is described, so standard output
  // stays empty.
  EXPECT_TRUE(missing.out.isEmpty());
  EXPECT_TRUE(missing.err.contains("no device 0000")) << missing.err.toStdString();
}

}  // namespace

