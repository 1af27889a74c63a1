// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diskmode/sysinfo_text.h"

#include <plistgate/text_limit.h>

QMap<QByteArray, QString> parseSysInfoText(const QByteArray& text) {
  QMap<QByteArray, QString> values;
  for (const QByteArray& line : text.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray key = line.left(colon).trimmed();
    const QByteArray bytes = line.mid(colon + 1).trimmed();
    if (key.isEmpty() || bytes.isEmpty() || values.contains(key)) continue;
    // The one limit for texts from outside: a value over it is refused (one
    // log line) and the key stays absent.
    if (plistgate::checkText(static_cast<size_t>(bytes.size()), "a SysInfo value") != plistgate::TextCheck::Accepted)
      continue;
    const QString value = QString::fromUtf8(bytes);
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
