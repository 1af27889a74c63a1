// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Small helpers of the human output: aligned columns and readable sizes.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace ztool {

// Rows of cells rendered in columns as wide as their widest cell, two
// spaces apart; the last column is not padded.
class TextTable {
 public:
  void addRow(const QStringList& cells) { m_rows.push_back(cells); }
  bool isEmpty() const { return m_rows.empty(); }
  QStringList render(const QString& indent = QString()) const;

 private:
  std::vector<QStringList> m_rows;
};

// "74.4 GB", "512 MB", "17 kB", "0 B" (powers of 1000, as drives are sold).
QString readableSize(uint64_t bytes);
// "yes" / "no".
QString yesNo(bool value);
// The text, or "-" when it is empty.
QString orDash(const QString& text);

}  // namespace ztool
