// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <QMap>
#include <QString>

// One node of a device-information tree. A leaf holds the text form of a
// value; a container holds its own key in `value` and its entries in
// `children`. A whole tree is a QMap<QString, DeviceInfos>.
struct DeviceInfos {
  QString value;
  QMap<QString, DeviceInfos> children;
};

// One installed application of a mobile device.
struct AppInfos {
  QString bundleIdentifier;
  QString bundleName;
  QString displayName;
  QString container;
  QMap<QString, QString> environment;      // CFFIXED_USER_HOME, HOME, TMPDIR
  QMap<QString, QString> groupContainers;  // group identifier -> path
};
