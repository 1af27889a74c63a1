// SPDX-License-Identifier: LGPL-2.1-or-later
#include "description.h"
#include <mobilebridge/cftype.h>

#include "output.h"
#include "system_checks.h"

#include <zephlin/zephlin.h>

#include <QFile>

#include <plist/plist.h>

namespace ztool {

namespace {

// Descriptions are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxDescriptionBytes = 4 * 1024 * 1024;

QByteArray readSmallFile(const QString& path, bool& found) {
  QFile file(path);
  found = file.exists();
  if (!found || !file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.read(kMaxDescriptionBytes);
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
    xml = readSmallFile(QString::fromUtf8(file), found);
    QFile::remove(QString::fromUtf8(file));
    freexmldata(file);
  });
  return trimmedXml(xml);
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
  if (xml.isEmpty() || xml.size() > kMaxDescriptionBytes) return false;
  // A description nests a few levels; one nested absurdly deep is refused
  // before libplist's recursive parser could exhaust the stack.
  if (!plistXmlNestingWithin(xml.constData(), static_cast<size_t>(xml.size()), 1024)) return false;
  plist_t root = nullptr;
  plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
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
      if (parseSysInfoExtended(xml, d.serialNumber, d.modelNumber, d.familyId)) {
        d.xml = xml;
        sources << "scsi";
      }
    }
  }

  const QString device = mountPoint + "/iPod_Control/Device/";
  if (d.xml.isEmpty()) {
    bool found = false;
    const QByteArray xml = trimmedXml(readSmallFile(device + "SysInfoExtended", found));
    if (parseSysInfoExtended(xml, d.serialNumber, d.modelNumber, d.familyId)) {
      d.xml = xml;
      sources << "SysInfoExtended";
    } else if (found) {
      d.problems << QString("%1 is not a property list; it was ignored").arg(device + "SysInfoExtended");
    }
  }
  // SysInfo fills in what the property list leaves out, the model number
  // above all (older devices have no property list at all).
  bool found = false;
  const QByteArray sysInfo = readSmallFile(device + "SysInfo", found);
  if (found) {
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
