// SPDX-License-Identifier: LGPL-2.1-or-later
#include "terminal_text.h"

#include <QChar>
#include <QVector>

namespace ztool {

namespace {

QString escapeOf(uint code) {
  if (code <= 0xff) return QString("\\x%1").arg(code, 2, 16, QChar('0'));
  if (code <= 0xffff) return QString("\\u%1").arg(code, 4, 16, QChar('0'));
  return QString("\\U%1").arg(code, 8, 16, QChar('0'));
}

void appendChar(QString& out, uint code) {
  if (code == '\\')
    out += "\\\\";
  else if (!printsAsItself(code))
    out += escapeOf(code);
  else if (QChar::requiresSurrogates(code)) {
    out += QChar(QChar::highSurrogate(code));
    out += QChar(QChar::lowSurrogate(code));
  } else
    out += QChar(static_cast<ushort>(code));
}

// The length of the valid UTF-8 sequence at `p` (of `left` bytes) and its
// code point; 0 when the bytes there are no valid sequence.
int utf8Sequence(const unsigned char* p, int left, uint& code) {
  const unsigned char b = p[0];
  int length = 0;
  uint min = 0;
  if (b < 0x80) {
    code = b;
    return 1;
  }
  if ((b & 0xe0) == 0xc0) {
    length = 2, code = b & 0x1f, min = 0x80;
  } else if ((b & 0xf0) == 0xe0) {
    length = 3, code = b & 0x0f, min = 0x800;
  } else if ((b & 0xf8) == 0xf0) {
    length = 4, code = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

}  // namespace

bool printsAsItself(uint code) {
  if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;
  if (code == 0xfffd || code > 0x10ffff) return false;
  switch (QChar::category(code)) {
    case QChar::Other_Format:       // bidirectional controls, zero-width characters, BOM, ...
    case QChar::Separator_Line:     // U+2028
    case QChar::Separator_Paragraph:  // U+2029
    case QChar::Other_Surrogate:    // a half of a pair standing alone
    case QChar::Other_Control:
      return false;
    default:
      return true;
  }
}

bool printsAsItself(const QString& text) {
  for (const uint code : text.toUcs4())
    if (!printsAsItself(code)) return false;
  return true;
}

QString terminalText(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A surrogate standing alone comes out of toUcs4 as itself or as the
  // replacement character; either is escaped.
  for (const uint code : text.toUcs4()) appendChar(out, code);
  return out;
}

QString terminalBytes(const QByteArray& bytes) {
  QString out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const int size = bytes.size();
  for (int i = 0; i < size;) {
    uint code = 0;
    const int length = utf8Sequence(p + i, size - i, code);
    if (length == 0) {
      out += escapeOf(p[i]);
      ++i;
      continue;
    }
    appendChar(out, code);
    i += length;
  }
  return out;
}

bool isUtf8(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const int size = bytes.size();
  for (int i = 0; i < size;) {
    uint code = 0;
    const int length = utf8Sequence(p + i, size - i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace ztool
