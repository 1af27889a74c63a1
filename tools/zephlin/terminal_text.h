// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Text for a terminal: names that come from devices and volumes (a volume
// label becomes its mount folder's name) are shown so that they cannot move
// the cursor, break or reorder a line, hide characters, or pass for
// something they are not.
#include <QByteArray>
#include <QString>

namespace ztool {

// Whether the character `code` (a Unicode code point) is shown as itself:
// false for control characters (C0, DEL, C1), line and paragraph
// separators, format characters (the bidirectional embeddings, overrides
// and isolates, zero-width spaces and joiners, direction marks, the byte
// order mark and every other character of category Cf), surrogates that
// stand alone, and the replacement character (what undecodable bytes
// became).
bool printsAsItself(uint code);

// Whether every character of `text` is shown as itself.
bool printsAsItself(const QString& text);

// `text` with each character that is not shown as itself written as an
// escape: \xNN up to U+00FF, \uNNNN up to U+FFFF, \UNNNNNNNN above; and the
// backslash as \\, so that an escape on the screen always stands for one
// character and never for text that looks like one.
QString terminalText(const QString& text);

// Bytes that may not be UTF-8 (a mount path as the kernel holds it): the
// valid UTF-8 as terminalText shows it, each byte of an invalid sequence as
// \xNN.
QString terminalBytes(const QByteArray& bytes);

// Whether `bytes` are valid UTF-8 (no overlong forms, no surrogates).
bool isUtf8(const QByteArray& bytes);

}  // namespace ztool
