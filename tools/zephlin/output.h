// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Everything the tool writes goes through here, so lines written from the
// library's threads (events) and from the main thread never interleave, and
// standard output carries nothing but the tool's own lines.
#include "advice.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace ztool {

// One text line on standard output.
void printLine(const QString& text);
void printLines(const QStringList& lines);
// One compact JSON object as one line on standard output.
void printJson(const QJsonObject& object);
// "zephlin: <text>" on standard error; an advice with its commands (see
// adviceLines).
void printError(const QString& text);
void printError(const Advice& advice);
// A note or piece of advice on standard error, as printError; nothing with
// -q (setQuiet).
void printNote(const QString& text);
void printNote(const Advice& advice);
// As printError and printNote, for text that is already shown as a terminal
// is to show it (built with terminalText and terminalBytes).
void printErrorShown(const QString& shown);
void printNoteShown(const QString& shown);
void setQuiet(bool quiet);

// Whether a write to standard output failed (a full disk, a closed pipe);
// the first failure's errno, 0 when none failed. Once one failed, nothing
// more is written there.
bool outputFailed();
int outputError();

// printLine, printLines, printError and printNote show text through
// terminalText (terminal_text.h); JSON output escapes on its own.

// Routes the library's log lines to standard error, up to `verbosity`
// (0: none).
void installLogSink(int verbosity);

}  // namespace ztool
