// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A disk-mode iPod's description of itself, read the way a host reads it:
// the SCSI device query where the device answers it, else the
// "iPod_Control/Device/SysInfoExtended" property list and the plain-text
// "iPod_Control/Device/SysInfo" on its volume.
#include <QByteArray>
#include <QString>
#include <QStringList>

class IIPod;

namespace ztool {

struct DiskDescription {
  // Where the description came from: "scsi", "SysInfoExtended", "SysInfo",
  // several joined with "+", or empty when the device told nothing.
  QString source;
  // The XML property list (the SCSI answer or SysInfoExtended), empty when
  // there is none; the codec description is read from it.
  QByteArray xml;
  QString serialNumber;
  QString modelNumber;
  QString familyId;
  QString volumeFormat;  // the file-system type of the volume
  QStringList problems;  // what stood in the way, each with its fix
};

// Reads the description of the device on the volume at `mountPoint`. Runs
// the SCSI query only for a volume that is a mount of a block device this
// user can read.
DiskDescription readDiskDescription(const QString& mountPoint);

// Hands the description to the device object: "SerialNumber",
// "ModelNumber", "FamilyID" and "VolumeFormat" through insertAttribute.
// Values that are empty are not inserted. Does nothing for an object that
// is not the library's IPod.
void applyDescription(IIPod* device, const DiskDescription& description);

// The parts of SysInfo and SysInfoExtended texts the tool uses; exposed for
// the description reader's callers that already hold the text.
void parseSysInfoText(const QByteArray& text, QString& serialNumber, QString& modelNumber);
bool parseSysInfoExtended(const QByteArray& xml, QString& serialNumber, QString& modelNumber, QString& familyId);

}  // namespace ztool
