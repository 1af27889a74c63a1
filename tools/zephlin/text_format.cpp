// SPDX-License-Identifier: LGPL-2.1-or-later
#include "text_format.h"

#include <algorithm>

namespace ztool {

// Widths are gathered over all rows before any line is built, because a later row may widen a
// column.
QStringList TextTable::render(const QString& indent) const {
  std::vector<int> widths;
  for (const QStringList& row : m_rows)
    for (int i = 0; i < row.size(); ++i) {
      // Cells are visited left to right, so one push is enough to make index i valid, even when
      // rows differ in length.
      if (static_cast<size_t>(i) >= widths.size()) widths.push_back(0);
      widths[i] = std::max(widths[i], static_cast<int>(row[i].size()));
    }
  QStringList lines;
  for (const QStringList& row : m_rows) {
    QString line = indent;
    for (int i = 0; i < row.size(); ++i) {
      const bool last = i == row.size() - 1;
      line += last ? row[i] : row[i].leftJustified(widths[i]) + "  ";
    }
    // Trailing blanks of empty last cells are of no use to anyone.
    while (line.endsWith(' ')) line.chop(1);
    lines << line;
  }
  return lines;
}

QString readableSize(uint64_t bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The bound on unit keeps the index inside units; larger values stay in PB.
  while (value >= 1000.0 && unit < 5) {
    value /= 1000.0;
    ++unit;
  }
  if (unit == 0) return QString::number(bytes) + " B";
  // Keeps about three significant digits: 74400000000 is divided three times to 74.4 and gives
  // "74.4 GB", while 1500 gives "1.50 kB".
  return QString::number(value, 'f', value < 10 ? 2 : (value < 100 ? 1 : 0)) + " " + units[unit];
}

QString yesNo(bool value) { return value ? "yes" : "no"; }

QString orDash(const QString& text) { return text.isEmpty() ? QString("-") : text; }

}  // namespace ztool
