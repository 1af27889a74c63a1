// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diskmode/sysinfo_text.h"

QMap<QByteArray, QString> parseSysInfoText(const QByteArray& text) {
  QMap<QByteArray, QString> values;
  for (const QByteArray& line : text.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray key = line.left(colon).trimmed();
    const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
    if (key.isEmpty() || value.isEmpty() || values.contains(key)) continue;
    values.insert(key, value);
  }
  return values;
}

QString sysInfoVersion(const QString& value) {
  const int open = value.indexOf('(');
  const int close = value.indexOf(')', open + 1);
  if (open < 0 || close < 0) return value;
  const QString version = value.mid(open + 1, close - open - 1).trimmed();
  return version.isEmpty() ? value : version;
}
