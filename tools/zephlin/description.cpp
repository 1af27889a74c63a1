// SPDX-License-Identifier: LGPL-2.1-or-later
#include "description.h"
#include <mobilebridge/cftype.h>

#include "output.h"
#include "system_checks.h"

#include <zephlin/zephlin.h>

#include <QFile>
#include <QFileInfo>

#include <plistgate/plist_gate.h>
#include <volume_file.h>

#include <plist/plist.h>

namespace ztool {

namespace {

// Reads `relative` under `root` (a volume's top or the folder of the SCSI
// answer): regular files only, nothing followed out of `root`, at most the
// gate's cap for `source`. `problem` says why a file that is there could not
// be read; a missing file is no problem.
QByteArray readSmallFile(const QString& root, const QString& relative, plistgate::Source source, bool& found,
                         QString* problem = nullptr) {
  const auto file = zephlin::linuxplat::readVolumeFile(root.toStdString(), relative.toStdString(),
                                                       plistgate::maxBytes(source));
  using zephlin::linuxplat::VolumeFileStatus;
  found = file.status != VolumeFileStatus::Missing;
  if (file.status != VolumeFileStatus::Read) {
    if (found && problem)
      *problem = QString("%1/%2 %3; it was ignored")
                     .arg(root, relative, QString::fromUtf8(zephlin::linuxplat::volumeFileStatusText(file.status)));
    return QByteArray();
  }
  return QByteArray(file.bytes.data(), static_cast<int>(file.bytes.size()));
}

// A property list's text as the codec parser reads it: up to its first NUL
// (pages of the SCSI answer may be padded with them).
QByteArray trimmedXml(QByteArray xml) {
  const int nul = xml.indexOf('\0');
  if (nul >= 0) xml.truncate(nul);
  return xml;
}

QString stringItem(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  return QString::fromStdString(plistStringText(node)).trimmed();
}

QString numberItem(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node) return QString();
  if (plist_get_node_type(node) == PLIST_UINT) {
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return QString::number(static_cast<qulonglong>(value));
  }
  if (plist_get_node_type(node) == PLIST_STRING) return stringItem(dict, key);
  return QString();
}

// Asks the device itself over SCSI. Its diagnostics are printed by the
// library on standard output; they go to standard error here.
QByteArray askDevice(const QString& mountPoint) {
  QByteArray xml;
  const QByteArray path = mountPoint.toUtf8();
  withStdoutOnStderr([&] {
    char* file = GetiPodInfoPlistByVolume(path.constData());
    if (!file) return;
    bool found = false;
    const QFileInfo answer(QString::fromUtf8(file));
    xml = readSmallFile(answer.absolutePath(), answer.fileName(), plistgate::Source::ScsiPages, found);
    QFile::remove(answer.filePath());
    freexmldata(file);
  });
  return trimmedXml(xml);
}

// The device's own description in either place; false when it is not a
// property list (or the gate refused it).
bool readSysInfoExtended(const QByteArray& xml, plistgate::Source source, QString& serialNumber, QString& modelNumber,
                         QString& familyId) {
  if (xml.isEmpty()) return false;
  plist_t root = plistgate::parse(xml.constData(), static_cast<size_t>(xml.size()), source);
  if (!root) return false;
  const bool isDict = plist_get_node_type(root) == PLIST_DICT;
  if (isDict) {
    if (serialNumber.isEmpty()) serialNumber = stringItem(root, "SerialNumber");
    if (modelNumber.isEmpty()) modelNumber = stringItem(root, "ModelNumStr");
    if (familyId.isEmpty()) familyId = numberItem(root, "FamilyID");
  }
  plist_free(root);
  return isDict;
}

}  // namespace

void parseSysInfoText(const QByteArray& text, QString& serialNumber, QString& modelNumber) {
  for (const QByteArray& rawLine : text.split('\n')) {
    const int colon = rawLine.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray key = rawLine.left(colon).trimmed();
    const QString value = QString::fromUtf8(rawLine.mid(colon + 1)).trimmed();
    if (value.isEmpty()) continue;
    if (key == "ModelNumStr" && modelNumber.isEmpty()) modelNumber = value;
    if (key == "pszSerialNumber" && serialNumber.isEmpty()) serialNumber = value;
  }
}

bool parseSysInfoExtended(const QByteArray& xml, QString& serialNumber, QString& modelNumber, QString& familyId) {
  return readSysInfoExtended(xml, plistgate::Source::VolumeFile, serialNumber, modelNumber, familyId);
}

DiskDescription readDiskDescription(const QString& mountPoint) {
  DiskDescription d;
  QStringList sources;
  const VolumeMount mount = mountOf(mountPoint);
  d.volumeFormat = mount.fsType;

  const QString readOnly = readOnlyProblem(mountPoint);
  if (!readOnly.isEmpty()) d.problems << readOnly;

  // The SCSI query only makes sense for the root of a mounted block device.
  if (mount.exact && !mount.deviceName.isEmpty()) {
    const QString unreadable = unreadableNodeProblem(mount.deviceName);
    if (!unreadable.isEmpty()) {
      d.problems << unreadable;
    } else {
      const QByteArray xml = askDevice(mountPoint);
      if (readSysInfoExtended(xml, plistgate::Source::ScsiPages, d.serialNumber, d.modelNumber, d.familyId)) {
        d.xml = xml;
        sources << "scsi";
      }
    }
  }

  const QString device = "iPod_Control/Device/";
  if (d.xml.isEmpty()) {
    bool found = false;
    QString problem;
    const QByteArray xml =
        trimmedXml(readSmallFile(mountPoint, device + "SysInfoExtended", plistgate::Source::VolumeFile, found, &problem));
    if (parseSysInfoExtended(xml, d.serialNumber, d.modelNumber, d.familyId)) {
      d.xml = xml;
      sources << "SysInfoExtended";
    } else if (!problem.isEmpty()) {
      d.problems << problem;
    } else if (found) {
      d.problems << QString("%1/%2 is not a property list; it was ignored").arg(mountPoint, device + "SysInfoExtended");
    }
  }
  // SysInfo fills in what the property list leaves out, the model number
  // above all (older devices have no property list at all). It is plain
  // text, read from the volume under the same rules.
  bool found = false;
  QString problem;
  const QByteArray sysInfo = readSmallFile(mountPoint, device + "SysInfo", plistgate::Source::VolumeFile, found, &problem);
  if (!problem.isEmpty()) d.problems << problem;
  if (found && problem.isEmpty()) {
    const QString serial = d.serialNumber, model = d.modelNumber;
    parseSysInfoText(sysInfo, d.serialNumber, d.modelNumber);
    if (serial != d.serialNumber || model != d.modelNumber || sources.isEmpty()) sources << "SysInfo";
  }
  d.source = sources.join('+');
  return d;
}

void applyDescription(IIPod* device, const DiskDescription& d) {
  auto* ipod = dynamic_cast<IPod*>(device);
  if (!ipod) return;
  const auto insert = [ipod](const char* key, const QString& value) {
    if (!value.isEmpty()) ipod->insertAttribute(key, value.toUtf8().constData());
  };
  insert("SerialNumber", d.serialNumber);
  insert("ModelNumber", d.modelNumber);
  insert("FamilyID", d.familyId);
  insert("VolumeFormat", d.volumeFormat);
}

}  // namespace ztool
