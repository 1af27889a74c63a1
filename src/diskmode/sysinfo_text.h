// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The plain-text "iPod_Control/Device/SysInfo" of older iPods: one
// "key: value" per line, values padded with spaces.
#include <QByteArray>
#include <QMap>
#include <QString>

// Every line with a key before its first colon and a value after it, both
// trimmed; lines without a key or without a value are skipped, and the first
// line of a key wins. Values are read as UTF-8, whole up to the one limit for
// texts from outside (plistgate/text_limit.h); a value over it is refused
// with one log line and its key is absent.
QMap<QByteArray, QString> parseSysInfoText(const QByteArray& text);

// The version a build-id value states: "0x01218000 (1.2.1)" gives "1.2.1";
// a value without parentheses is given as it is.
QString sysInfoVersion(const QString& value);
