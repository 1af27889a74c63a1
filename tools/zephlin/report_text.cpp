// SPDX-License-Identifier: LGPL-2.1-or-later
// The human form of a device report: labelled lines and aligned tables.
#include "report.h"

#include "text_format.h"

namespace ztool {

namespace {

// Joins the flags that are set, as in "crop, interlaced". With none set it gives a dash, so the
// table cell is not blank.
QString formatFlags(const _ArtworkFormat& f) {
  QStringList flags;
  if (f.crop) flags << "crop";
  if (f.isFaceAlbum) flags << "face album";
  if (f.separateFile) flags << "separate file";
  if (f.interlaced) flags << "interlaced";
  if (f.alignRowBytes) flags << "align rows";
  return flags.isEmpty() ? QString("-") : flags.join(", ");
}

// Appends a blank line, a heading with the count, and then the table. With no formats it writes
// "none" and returns before a header row could stand alone.
void formatTable(QStringList& out, const QString& title, const std::vector<_ArtworkFormat>& formats) {
  out << "" << QString("%1 (%2)").arg(title).arg(formats.size());
  if (formats.empty()) {
    out << "  none";
    return;
  }
  TextTable table;
  table.addRow({"ID", "SIZE", "PIXELS", "IMAGE BYTES", "FLAGS"});
  for (const _ArtworkFormat& f : formats) {
    // Only a format with both sides 0 is shown as "any"; if just one is 0, the numbers are
    // printed, as in "0x240".
    const QString size = f.width == 0 && f.height == 0 ? QString("any") : QString("%1x%2").arg(f.width).arg(f.height);
    table.addRow({QString::number(f.formatId), size, pixelFormatName(f.pixelFormat),
                  f.imageSize ? QString::number(f.imageSize) : QString("-"), formatFlags(f)});
  }
  out << table.render("  ");
}

// Takes lines in the form codecsOf builds, name, tab, limits, and splits at the first tab:
// "MP3\tMono yes" for audio becomes the cells "audio", "MP3" and "Mono yes". The caller passes one
// table for both kinds so that their columns line up.
void codecLines(TextTable& table, const QString& kind, const QStringList& codecs) {
  for (const QString& line : codecs) {
    const int tab = line.indexOf('\t');
    table.addRow({kind, line.left(tab), line.mid(tab + 1)});
  }
}

// Multiplies before dropping the fraction, so 1.5 KB becomes 1536 bytes and not 1024.
QString kilobytes(double kb) { return readableSize(static_cast<uint64_t>(kb * 1024.0)); }

}  // namespace

// Builds the report section by section. An empty string in the list is the blank line before a
// section, so a new section should start with one too.
QStringList reportText(const DeviceReport& r) {
  QStringList out;
  // Falls back to the key for a device without a name. The two-argument arg() replaces both places
  // in one pass, so a device name that itself contains "%2" is left as it is.
  out << QString("%1 (%2 device)").arg(r.name.isEmpty() ? r.key : r.name, kindName(r.kind));

  TextTable identity;
  identity.addRow({"key", orDash(r.key)});
  identity.addRow({"state", r.state});
  // The row appears only when the last arrival fell short; an ordinary device has no "arrival"
  // line.
  if (!r.arrivalFailure.isEmpty()) identity.addRow({"arrival", r.arrivalFailure});
  identity.addRow({"name", orDash(r.name)});
  // With chained arg() calls the number goes in first and the free text last, so a "%" sequence in
  // the name is not taken for a place to fill.
  identity.addRow({"generation", QString("%1  %2").arg(r.generation).arg(orDash(r.generationName))});
  identity.addRow({"serial number", orDash(r.serialNumber)});
  identity.addRow({"model number", orDash(r.modelNumber)});
  identity.addRow({"product type", orDash(r.productType)});
  identity.addRow({"firmware", orDash(r.firmware)});
  identity.addRow({"family", orDash(r.familyId)});
  identity.addRow({"colour", orDash(r.color)});
  identity.addRow({"UDID", orDash(r.udid)});
  identity.addRow({"ECID", r.ecid ? ecidText(r.ecid) : QString("-")});
  // These two rows are left out for mobile devices, while the JSON report has both keys for either
  // kind.
  if (r.kind == DeviceKind::Disk) {
    identity.addRow({"file system", orDash(r.fileSystem)});
    identity.addRow({"description", r.descriptionSource.isEmpty() ? QString("none found") : r.descriptionSource});
  }
  // The library's diagnostic text matters for a device it could not place.
  if ((r.generation == 0 || r.generationName.isEmpty()) && !r.feedback.isEmpty())
    identity.addRow({"not identified", r.feedback});
  out << identity.render("  ");

  const CapabilityReport& c = r.capabilities;
  TextTable caps;
  caps.addRow({"iPhone family", yesNo(c.iPhoneFamily), "photos", yesNo(c.photo)});
  caps.addRow({"messages", yesNo(c.sms), "Wi-Fi syncing", yesNo(c.wifiSyncing)});
  caps.addRow({"AirTraffic", yesNo(c.airTraffic), "ATH device", yesNo(c.athDevice)});
  caps.addRow({"concent", yesNo(c.concent), "CDB", yesNo(c.cdb)});
  caps.addRow({"checksum type", QString::number(c.checksumType)});
  out << "" << "Capabilities" << caps.render("  ");

  QStringList kinds;
  for (int kind : r.mediaKinds) kinds << QString::number(kind);
  // The + binds tighter than <<, so the indent and the joined kinds form one line: kinds 0, 1 and
  // 4 give "  0 1 4".
  out << "" << "Media kinds" << "  " + (kinds.isEmpty() ? QString("none") : kinds.join(' '));

  formatTable(out, "Cover-art formats", r.coverFormats);
  formatTable(out, "Photo formats", r.photoFormats);

  // The whole section is skipped for mobile devices, whose codecs gatherReport does not read;
  // printing it would wrongly say the device gave no description.
  if (r.kind == DeviceKind::Disk) {
    out << "";
    if (!r.codecs.present) {
      out << "Codecs" << "  no codec description (the device gave no SysInfoExtended)";
    } else {
      // A record with just a family id still gets this heading, followed by a table without codec
      // rows.
      out << QString("Codecs (family %1)").arg(r.codecs.familyId);
      TextTable codecs;
      codecLines(codecs, "audio", r.codecs.audioText);
      codecLines(codecs, "video", r.codecs.videoText);
      out << codecs.render("  ");
    }
  }

  const StorageReport& s = r.storage;
  out << "" << "Storage";
  // gatherReport sets volumeKnown for disk-mode devices alone, so a mobile device gets no volume
  // line. The sizes and the read-only suffix are filled in by a single arg() call.
  if (s.volumeKnown)
    out << QString("  volume  %1 total, %2 free%3")
               .arg(readableSize(s.volumeTotalBytes), readableSize(s.volumeFreeBytes),
                    s.readOnly ? QString(", mounted read-only") : QString());
  // For a disk-mode device without asset metrics the total and free space
  // are its volume's (shown above) and no category is known.
  const bool categories = s.audioKB > 0 || s.videoKB > 0 || s.photoKB > 0 || s.bookKB > 0 || s.appKB > 0 ||
                          s.dataKB > 0 || s.userDataKB > 0 || s.logsKB > 0;
  // The test depends on the kind. A disk-mode device with a total of 1000 KB and every category 0
  // takes the else branch, while a mobile device with the same figures gets the table, because
  // there a total or free figure is enough.
  if (r.kind == DeviceKind::Disk ? categories : (s.totalKB > 0 || s.freeKB > 0)) {
    TextTable usage;
    usage.addRow({"total", kilobytes(s.totalKB), "free", kilobytes(s.freeKB)});
    usage.addRow({"audio", kilobytes(s.audioKB), "video", kilobytes(s.videoKB)});
    usage.addRow({"photos", kilobytes(s.photoKB), "books", kilobytes(s.bookKB)});
    usage.addRow({"apps", kilobytes(s.appKB), "data", kilobytes(s.dataKB)});
    usage.addRow({"user data", kilobytes(s.userDataKB), "logs", kilobytes(s.logsKB)});
    out << usage.render("  ");
  } else {
    out << "  use per category: not reported (the device sent no asset metrics)";
  }

  // The heading is printed even with no applications, as "Applications (0)". The count is of the
  // entries received, so when the list was cut the heading says so beside the number.
  if (r.kind == DeviceKind::Mobile) {
    out << "" << QString("Applications (%1%2)")
                     .arg(r.applications.size())
                     .arg(r.applicationsCut ? QString(", the list was cut: the device has more") : QString());
    // Avoids a table made of nothing but its header row.
    if (!r.applications.empty()) {
      TextTable apps;
      apps.addRow({"BUNDLE IDENTIFIER", "NAME", "DISPLAY NAME", "CONTAINER"});
      for (const AppInfos& a : r.applications)
        apps.addRow({orDash(a.bundleIdentifier), orDash(a.bundleName), orDash(a.displayName), orDash(a.container)});
      out << apps.render("  ");
    }
  }
  return out;
}

}  // namespace ztool
