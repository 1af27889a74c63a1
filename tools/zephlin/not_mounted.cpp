// SPDX-License-Identifier: LGPL-2.1-or-later
#include "not_mounted.h"

#include "advice.h"
#include "output.h"

#include <QDateTime>
#include <QJsonArray>

namespace ztool {

// Presents an iPod that is plugged in but not mounted as a table row, a JSON object or a
// timestamped event line, with a note on how to mount it. The row and object builders only format
// the record they are given. The watch object registers itself as a listener when built, and its
// two callbacks then share one print routine that chooses JSON or text by the flag stored at
// construction.
const char* const kNotMountedState = "plugged in, not mounted";
const char* const kNotMountedStateJson = "not-mounted";

namespace {

QString usbIds(const UnmountedIPod& ipod) {
  // The id is padded to four hex digits, so a product id of 0x20 reads "USB 05ac:0020".
  return QString("USB 05ac:%1").arg(ipod.productId, 4, 16, QChar('0'));
}

QJsonArray nodes(const UnmountedIPod& ipod) {
  QJsonArray array;
  for (const QString& node : ipod.partitions) array.append(node);
  return array;
}

}  // namespace

QString mountNode(const UnmountedIPod& ipod) {
  return ipod.partitions.isEmpty() ? ipod.disk : ipod.partitions.last();
}

QStringList notMountedRow(const UnmountedIPod& ipod) {
  return {"disk", kNotMountedState, ipod.productName.isEmpty() ? QString("-") : ipod.productName, "-",
          usbIds(ipod), "-", ipod.disk};
}

QJsonObject notMountedJson(const UnmountedIPod& ipod) {
  QJsonObject o;
  o["type"] = "device";
  o["kind"] = "disk";
  o["key"] = ipod.disk;
  o["state"] = kNotMountedStateJson;
  o["name"] = ipod.productName;
  // No volume is read here, so the fields a description would fill hold 0 or empty strings.
  o["generation"] = 0;
  o["generationName"] = "";
  o["productType"] = "";
  o["modelNumber"] = "";
  o["firmware"] = "";
  o["partitions"] = nodes(ipod);
  o["usbProductId"] = static_cast<int>(ipod.productId);
  o["serialNumber"] = ipod.serialNumber;
  return o;
}

void adviseMounting(const UnmountedIPod& ipod) { printNote(mountAdvice(ipod.disk, mountNode(ipod))); }

NotMountedWatch::NotMountedWatch(bool json) : m_json(json) {
  m_registered = registerUnmountedIPodListener(this);
}

NotMountedWatch::~NotMountedWatch() {
  // Unregisters only what was registered: a refused registration leaves nothing to undo.
  if (m_registered) unregisterUnmountedIPodListener(this);
}

void NotMountedWatch::unmountedIPodAppeared(const UnmountedIPod& ipod) {
  print(ipod, true);
  adviseMounting(ipod);
}

void NotMountedWatch::unmountedIPodLeft(const UnmountedIPod& ipod) { print(ipod, false); }

void NotMountedWatch::print(const UnmountedIPod& ipod, bool appeared) {
  const QDateTime now = QDateTime::currentDateTime();
  if (m_json) {
    QJsonObject o;
    o["type"] = "not-mounted";
    // JSON carries the time in UTC, while the text line below shows local time.
    o["time"] = now.toUTC().toString(Qt::ISODateWithMs);
    o["change"] = appeared ? "appeared" : "left";
    o["kind"] = "disk";
    o["key"] = ipod.disk;
    o["partitions"] = nodes(ipod);
    o["usbProductId"] = static_cast<int>(ipod.productId);
    o["serialNumber"] = ipod.serialNumber;
    printJson(o);
    return;
  }
  printLine(QString("%1  %2  %3  %4")
                .arg(now.toString("HH:mm:ss.zzz"),
                     QString(appeared ? kNotMountedState : "unplugged or mounted").leftJustified(21),
                     QString("disk").leftJustified(8), ipod.disk));
}

}  // namespace ztool
