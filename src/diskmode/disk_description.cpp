// SPDX-License-Identifier: LGPL-2.1-or-later
// A disk-mode iPod's description of itself: its SysInfoExtended property
// list and its SysInfo text on the volume, or the property list it serves
// over SCSI, turned into the entries of its device-information tree.
#include <zephlin/disk_description.h>

#include <zephlin/entry.h>
#include <zephlin/ipod.h>
#include <zephlin/value_tree.h>

#include "diskmode/mounted_volumes.h"
#include "diskmode/plain_list.h"
#include "diskmode/plain_list_tree.h"
#include "diskmode/probe_threads.h"
#include "diskmode/scsi_query.h"
#include "diskmode/sysinfo_text.h"
#include "volume_file.h"
#include "volume_identity.h"
#include "volume_label.h"

#include <mobilebridge/cftype.h>
#include <plistgate/plist_gate.h>
#include <supportkit/log.h>

#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

namespace linuxplat = zephlin::linuxplat;

namespace {

const char kDeviceFolder[] = "iPod_Control/Device/";
const char kSysInfoExtendedPath[] = "iPod_Control/Device/SysInfoExtended";
const char kSysInfoPath[] = "iPod_Control/Device/SysInfo";

std::atomic<bool> g_describeOnArrival{true};

DiskDescriptionStatus statusOf(const linuxplat::VolumeFile& file) {
  switch (file.status) {
    case linuxplat::VolumeFileStatus::Read: return DISK_DESCRIPTION_READ;
    case linuxplat::VolumeFileStatus::Missing: return DISK_DESCRIPTION_MISSING;
    case linuxplat::VolumeFileStatus::NotRegular:
      return file.folder ? DISK_DESCRIPTION_FOLDER : DISK_DESCRIPTION_NOT_REGULAR;
    case linuxplat::VolumeFileStatus::TooLarge: return DISK_DESCRIPTION_TOO_LARGE;
    case linuxplat::VolumeFileStatus::Unreadable: return DISK_DESCRIPTION_UNREADABLE;
    case linuxplat::VolumeFileStatus::OutsideVolume: return DISK_DESCRIPTION_OUTSIDE_VOLUME;
  }
  return DISK_DESCRIPTION_UNREADABLE;
}

// Reads `relative` below the volume's root under the rules for files on
// volumes, into `lent` storage when given; empty unless the attempt is
// DISK_DESCRIPTION_READ.
std::string readFile(const linuxplat::VolumeRoot& root, const char* relative, plistgate::Source source,
                     DiskDescriptionAttempt& attempt, std::string&& lent = std::string()) {
  linuxplat::VolumeFile file = root.read(relative, plistgate::maxBytes(source), std::move(lent));
  attempt.status = statusOf(file);
  if (attempt.status == DISK_DESCRIPTION_UNREADABLE) attempt.error = file.error;
  if (attempt.status != DISK_DESCRIPTION_READ) return std::string();
  return std::move(file.bytes);
}

// The storage of the last SysInfoExtended read on this thread, lent to the
// next reading: the list is parsed and copied where it is kept, so its bytes
// are scratch, and one buffer read into again is no new large allocation
// (which would have the allocator sort every small block the last
// description freed before the parse takes them). Kept only up to
// kMaxScratchBytes: the storage of a larger list is freed.
constexpr size_t kMaxScratchBytes = 64 * 1024;

std::string& scratch() {
  thread_local std::string bytes;
  return bytes;
}

void keepAsScratch(std::string&& bytes) {
  if (bytes.capacity() <= kMaxScratchBytes) scratch() = std::move(bytes);
}

// A property list of the device's description, as the description takes
// it: its root dictionary's tree (parseDictionary's) and its text.
struct ListReading {
  bool found = false;  // the bytes hold a list whose root is a dictionary
  QMap<QString, DeviceInfos> tree;
  // The XML text that was read, as it came; a binary list written out.
  QByteArray text;
};

QByteArray xmlOf(plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  const QByteArray out(xml, static_cast<int>(length));
  if (xml) plist_to_xml_free(xml);
  return out;
}

// The plain reader of this thread, reused from text to text like the
// scratch storage above; a text larger than that is read by one of its own,
// so no thread keeps a large tree's storage.
bool readPlain(const char* text, size_t length, QMap<QString, DeviceInfos>& tree) {
  thread_local PlainList reader;
  PlainList own;
  PlainList& plain = length <= kMaxScratchBytes ? reader : own;
  if (!plain.read(text, length)) return false;
  plainListTree(plain, tree);
  return true;
}

// The description in a property list, through the parsing gate. An XML
// text the gate admits is read by the plain reader when it is within the
// reader's subset, and by libplist otherwise; both give the same tree.
ListReading readList(const std::string& bytes, plistgate::Source source) {
  ListReading out;
  size_t length = bytes.size();
  const bool xml = plistgate::formOf(bytes.data(), length) == plistgate::Form::Xml;
  // The pages of a SCSI answer may be padded with NULs: an XML text ends at
  // the first.
  if (xml) {
    if (const void* nul = std::memchr(bytes.data(), '\0', length))
      length = static_cast<size_t>(static_cast<const char*>(nul) - bytes.data());
    if (plistgate::admit(bytes.data(), length, source) != plistgate::Verdict::Accepted) return out;
    if (readPlain(bytes.data(), length, out.tree)) {
      out.found = true;
      out.text = QByteArray(bytes.data(), static_cast<int>(length));
      return out;
    }
  }
  // Admitted again by parse(), silently: the verdict is the same.
  CFTypeHolder root(plistgate::parse(bytes.data(), length, source));
  if (!root.refValue() || plist_get_node_type(root.refValue()) != PLIST_DICT) return out;
  parseDictionary(root.refValue(), out.tree);
  out.found = true;
  out.text = xml ? QByteArray(bytes.data(), static_cast<int>(length)) : xmlOf(root.refValue());
  return out;
}

void putLeaf(QMap<QString, DeviceInfos>& infos, const QString& key, const QString& value) {
  if (value.isEmpty() || infos.contains(key)) return;
  DeviceInfos leaf;
  leaf.value = value;
  infos.insert(key, leaf);
}

// The text of a leaf of `tree` (a container's text is its key: not a value).
QString leafText(const QMap<QString, DeviceInfos>& tree, const char* key) {
  const auto it = tree.constFind(QString::fromLatin1(key));
  if (it == tree.constEnd() || !it->children.isEmpty()) return QString();
  return it->value.trimmed();
}

// Sets `key` to the leaf `value`, in place of what the tree holds there;
// an empty value leaves the entry as it is.
void setLeaf(QMap<QString, DeviceInfos>& tree, const char* key, const QString& value) {
  if (value.isEmpty()) return;
  DeviceInfos leaf;
  leaf.value = value;
  tree.insert(QString::fromLatin1(key), leaf);
}

// The text of `bytes` up to its first NUL, as QString::fromUtf8 of a
// QByteArray gives it, with the NUL found by memchr instead of Qt's loop
// over every byte.
QString textUpToNul(const QByteArray& bytes) {
  const void* nul = std::memchr(bytes.constData(), '\0', static_cast<size_t>(bytes.size()));
  const int length = nul ? static_cast<int>(static_cast<const char*>(nul) - bytes.constData()) : bytes.size();
  return QString::fromUtf8(bytes.constData(), length);
}

void fromPropertyList(ListReading&& list, DiskDescription& d) {
  // The first source that gives anything is taken as the tree; a later one
  // only fills what is not there yet.
  const bool first = d.infos.isEmpty();
  QMap<QString, DeviceInfos> later;
  QMap<QString, DeviceInfos>& all = first ? d.infos : later;
  all = std::move(list.tree);
  QString firmware = leafText(all, "VisibleBuildID");
  if (firmware.isEmpty()) firmware = leafText(all, "BuildID");
  // The summary keys and what the list says of each.
  const std::pair<const char*, QString> summary[] = {
      {"SerialNumber", leafText(all, "SerialNumber")}, {"ModelNumber", leafText(all, "ModelNumStr")},
      {"ProductVersion", firmware},                    {"FamilyID", leafText(all, "FamilyID")},
      {"VolumeFormat", leafText(all, "VolumeFormat")}, {"FireWireGUID", leafText(all, "FireWireGUID")}};
  if (first) {
    // What the summary keys say replaces the list's own entries of the
    // same names.
    for (const auto& entry : summary) setLeaf(all, entry.first, entry.second);
  } else {
    for (const auto& entry : summary) putLeaf(d.infos, entry.first, entry.second);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
      if (!d.infos.contains(it.key())) d.infos.insert(it.key(), it.value());
  }
  // A text read as XML is kept as it came; a binary list is written out.
  if (d.xml.isEmpty()) d.xml = std::move(list.text);
  putLeaf(d.infos, "SysInfoExtended", textUpToNul(d.xml));
}

void fromSysInfo(const QMap<QByteArray, QString>& values, DiskDescription& d) {
  putLeaf(d.infos, "SerialNumber", values.value("pszSerialNumber"));
  putLeaf(d.infos, "ModelNumber", values.value("ModelNumStr"));
  QString build = values.value("visibleBuildID");
  if (build.isEmpty()) build = values.value("buildID");
  if (!build.isEmpty()) putLeaf(d.infos, "ProductVersion", sysInfoVersion(build));
  bool ok = false;
  const qulonglong family = values.value("iPodFamily").toULongLong(&ok, 0);  // "0x0000000B"
  if (ok && family != 0) putLeaf(d.infos, "FamilyID", QString::number(family));
  QString guid = values.value("FirewireGuid");
  if (guid.startsWith("0x", Qt::CaseInsensitive)) guid = guid.mid(2);
  putLeaf(d.infos, "FireWireGUID", guid);
}

// The device's answer over SCSI, as bytes; empty when there is none.
std::string askDevice(const QString& mountPoint, DiskDescriptionAttempt& attempt) {
  int openError = 0;
  char* file = queryInfoPlistByVolume(mountPoint.toUtf8().constData(), openError);
  if (!file) {
    const bool denied = openError == EACCES || openError == EPERM;
    attempt.status = denied ? DISK_DESCRIPTION_ACCESS_DENIED : DISK_DESCRIPTION_NO_ANSWER;
    attempt.error = denied ? openError : 0;
    if (denied)
      Log("IPOD", 0,
          "the iPod at %s was not asked for its description over SCSI: this user may not open its SCSI node; the "
          "udev rule " ZEPHLIN_IPOD_UDEV_RULE " installed with the library grants it",
          mountPoint.toUtf8().constData());
    return std::string();
  }
  const QFileInfo answer(QString::fromUtf8(file));
  std::string bytes = readFile(linuxplat::VolumeRoot(answer.absolutePath().toStdString()),
                               answer.fileName().toUtf8().constData(), plistgate::Source::ScsiPages, attempt);
  ::unlink(file);
  freexmldata(file);
  return bytes;
}

// The file-system type of the mount the volume lies on, never from a reading
// of the whole table: from the kernel by the mount's id where it can say
// (statmount: the very mount `volume` names); else for a volume the scanner
// lists, from its reading of the mount table (read again only if it
// changed); else from the file system's magic number.
QString mountedType(const QByteArray& path, const linuxplat::VolumeIdentity& volume) {
  const std::string byMount = linuxplat::fileSystemTypeByMount(volume);
  if (!byMount.empty()) return QString::fromStdString(byMount);
  QByteArray listed;
  if (systemVolumeType(path, listed)) return QString::fromUtf8(listed);
  return QString::fromStdString(linuxplat::fileSystemTypeByMagic(path.constData()));
}

// The label of the file system at the top of the volume, where the user's
// name for the iPod is written; empty for a folder that is not the top of a
// mount and for a label that is not UTF-8.
QString volumeLabel(const linuxplat::VolumeIdentity& volume, const QString& type) {
  if (!volume.known || !volume.mountRoot) return QString();
  const QByteArray label =
      QByteArray::fromStdString(linuxplat::volumeLabel(volume.devMajor, volume.devMinor, type.toStdString()));
  const QString text = QString::fromUtf8(label);
  // Bytes that are not UTF-8 decode to replacement characters: not a name.
  return text.toUtf8() == label ? text : QString();
}

// The label comes from the block device (udev's record of it, or its
// superblock), not from the volume's files, and takes about as long as
// reading them: it is read on a probe thread meanwhile. A label that takes
// longer than this is left out (the device is named after its folder).
constexpr std::chrono::milliseconds kLabelBound{2000};

std::unique_ptr<probethreads::Beside<QString>> labelBeside(const linuxplat::VolumeIdentity& volume,
                                                           const QString& type) {
  if (!volume.known || !volume.mountRoot) return nullptr;
  return std::make_unique<probethreads::Beside<QString>>([volume, type] { return volumeLabel(volume, type); });
}

// Reads of one volume that found it changed (unmounted, or another mounted
// in its place) before the description is given up.
constexpr int kMaxReads = 3;

const char* sourceName(DiskDescriptionSource source) {
  switch (source) {
    case DISK_SOURCE_SYSINFO_EXTENDED: return "SysInfoExtended";
    case DISK_SOURCE_SYSINFO: return "SysInfo";
    case DISK_SOURCE_SCSI: return "scsi";
  }
  return "";
}

}  // namespace

bool DiskDescription::found() const {
  for (const DiskDescriptionAttempt& a : attempts)
    if (a.status == DISK_DESCRIPTION_READ) return true;
  return false;
}

QString DiskDescription::sourceText() const {
  QStringList names;
  for (const DiskDescriptionAttempt& a : attempts)
    if (a.status == DISK_DESCRIPTION_READ) names << sourceName(a.source);
  return names.join('+');
}

namespace {

// One reading of everything the volume at `mountPoint` says, taken to be the
// volume `volume` names.
DiskDescription readOnce(const QString& mountPoint, const QByteArray& path, int flags,
                         const linuxplat::VolumeIdentity& volume) {
  DiskDescription d;
  d.mountPoint = mountPoint;
  const QString type = mountedType(path, volume);
  const std::unique_ptr<probethreads::Beside<QString>> label = labelBeside(volume, type);
  // Both files are looked for beneath the same opening of the volume's root.
  const linuxplat::VolumeRoot root(path.toStdString());
  const QString folder = mountPoint + "/" + QLatin1String(kDeviceFolder);

  DiskDescriptionAttempt extended;
  extended.source = DISK_SOURCE_SYSINFO_EXTENDED;
  extended.path = folder + "SysInfoExtended";
  ListReading fileList;
  std::string extendedBytes =
      readFile(root, kSysInfoExtendedPath, plistgate::Source::VolumeFile, extended, std::move(scratch()));
  if (extended.status == DISK_DESCRIPTION_READ) {
    fileList = readList(extendedBytes, plistgate::Source::VolumeFile);
    if (!fileList.found) extended.status = DISK_DESCRIPTION_NOT_A_DESCRIPTION;
  }
  keepAsScratch(std::move(extendedBytes));

  DiskDescriptionAttempt text;
  text.source = DISK_SOURCE_SYSINFO;
  text.path = folder + "SysInfo";
  QMap<QByteArray, QString> sysInfo;
  const std::string textBytes = readFile(root, kSysInfoPath, plistgate::Source::VolumeFile, text);
  if (text.status == DISK_DESCRIPTION_READ) {
    sysInfo = parseSysInfoText(QByteArray(textBytes.data(), static_cast<int>(textBytes.size())));
    if (sysInfo.isEmpty()) text.status = DISK_DESCRIPTION_NOT_A_DESCRIPTION;
  }

  // The device serves the same property list as SysInfoExtended: it is asked
  // only when the volume holds none that could be used.
  DiskDescriptionAttempt scsi;
  scsi.source = DISK_SOURCE_SCSI;
  scsi.path = mountPoint;
  scsi.status = DISK_DESCRIPTION_NOT_ASKED;
  ListReading scsiList;
  if (!fileList.found && !(flags & DISK_DESCRIPTION_NO_SCSI)) {
    const std::string answer = askDevice(mountPoint, scsi);
    if (scsi.status == DISK_DESCRIPTION_READ) {
      scsiList = readList(answer, plistgate::Source::ScsiPages);
      if (!scsiList.found) scsi.status = DISK_DESCRIPTION_NOT_A_DESCRIPTION;
    }
  }
  d.attempts << extended << text << scsi;

  // Each source fills only what the ones before it left out.
  if (fileList.found) fromPropertyList(std::move(fileList), d);
  fromSysInfo(sysInfo, d);
  if (scsiList.found) fromPropertyList(std::move(scsiList), d);
  // The name and the file system are known even of a volume that describes
  // nothing (a device without a label is named by getName after its folder).
  if (label) putLeaf(d.infos, "DeviceName", label->take(kLabelBound, QString()));
  putLeaf(d.infos, "VolumeFormat", type);
  return d;
}

// A reading of a volume that changed under it describes no one volume:
// nothing of it is kept, and every place says why.
void discardReading(DiskDescription& d) {
  d.infos.clear();
  d.xml.clear();
  for (DiskDescriptionAttempt& a : d.attempts) {
    a.status = DISK_DESCRIPTION_VOLUME_CHANGED;
    a.error = 0;
  }
}

}  // namespace

DiskDescription readDiskDescription(const QString& mountPoint, int flags) {
  const QByteArray path = mountPoint.toUtf8();
  // What is mounted at the path before and after each reading: a volume
  // unmounted (even lazily, with its files still open) or replaced while it
  // was read would otherwise give the iPod's description with the storage
  // and the file system of whatever is there now.
  linuxplat::VolumeIdentity before = linuxplat::volumeIdentity(path.constData());
  const bool wasVolume = before.known && before.mountRoot;
  for (int read = 1;; ++read) {
    DiskDescription d = readOnce(mountPoint, path, flags, before);
    const linuxplat::VolumeIdentity after = linuxplat::volumeIdentity(path.constData());
    if (after.sameAs(before)) return d;
    // A volume that left its folder has nothing more to say; one that was
    // replaced is read again, a few times at most.
    const bool gone = wasVolume && !(after.known && after.mountRoot);
    if (gone || read == kMaxReads) {
      Log("IPOD", 1, "the volume at %s %s while its description was read: the description is discarded",
          path.constData(), gone ? "was unmounted" : "kept changing");
      discardReading(d);
      return d;
    }
    Log("IPOD", 1, "the volume at %s changed while its description was read: reading it again", path.constData());
    before = after;
  }
}

bool applyDiskDescription(IIPod* device, const DiskDescription& description) {
  auto* ipod = dynamic_cast<IPod*>(device);
  if (!ipod || description.infos.isEmpty()) return false;
  ipod->updateDeviceInfos([&description](QMap<QString, DeviceInfos>& tree) {
    // A device that knows nothing yet (as at its arrival) shares the
    // description's tree; it is copied only if either is changed.
    if (tree.isEmpty()) {
      tree = description.infos;
      return;
    }
    for (auto it = description.infos.constBegin(); it != description.infos.constEnd(); ++it)
      if (!tree.contains(it.key())) tree.insert(it.key(), it.value());
  });
  return true;
}

bool describeDiskDevice(IIPod* device, DiskDescription* out, int flags) {
  if (!device || device->getDeviceType() != IIPod::DEVICE_TYPE_DISK) return false;
  const QString mountPoint = device->getMountPoint();
  if (mountPoint.isEmpty()) return false;
  DiskDescription d = readDiskDescription(mountPoint, flags);
  applyDiskDescription(device, d);
  const bool found = d.found();
  if (out) *out = std::move(d);
  return found;
}

sysinfo_extended_t* diskDeviceCodecs(IIPod* device) {
  if (!device) return nullptr;
  const QByteArray xml = device->getAllDeviceInfos().value("SysInfoExtended").value.toUtf8();
  if (xml.isEmpty()) return nullptr;
  return sysinfo_extended_parse_from_xml(xml.constData());
}

void setDescribeDiskDevicesOnArrival(bool on) { g_describeOnArrival = on; }

bool describeDiskDevicesOnArrival() { return g_describeOnArrival; }

const char* diskDescriptionStatusText(DiskDescriptionStatus status) {
  switch (status) {
    case DISK_DESCRIPTION_READ: return "";
    case DISK_DESCRIPTION_MISSING: return "does not exist";
    case DISK_DESCRIPTION_FOLDER: return "is a folder";
    case DISK_DESCRIPTION_NOT_REGULAR: return "is not a regular file";
    case DISK_DESCRIPTION_TOO_LARGE: return "is larger than a description can be";
    case DISK_DESCRIPTION_UNREADABLE: return "cannot be read";
    case DISK_DESCRIPTION_OUTSIDE_VOLUME: return "leads out of the volume";
    case DISK_DESCRIPTION_NOT_A_DESCRIPTION: return "is not a property list describing the device";
    case DISK_DESCRIPTION_ACCESS_DENIED:
      return "may not be asked over SCSI by this user (the udev rule " ZEPHLIN_IPOD_UDEV_RULE " grants it)";
    case DISK_DESCRIPTION_NO_ANSWER: return "gave no description over SCSI";
    case DISK_DESCRIPTION_NOT_ASKED: return "was not asked over SCSI";
    case DISK_DESCRIPTION_VOLUME_CHANGED: return "was not used: the volume changed while it was read";
  }
  return "";
}
