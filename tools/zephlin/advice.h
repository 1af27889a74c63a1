// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the tool advises when something stands in the way, with the commands
// that fix it. A command stands on a line of its own, indented, exactly as
// it is to be typed (see shell_command.h); where a path cannot be pasted
// safely (it holds a line break or characters a terminal does not show as
// themselves) the advice names the folder in words and gives no command.
#include <QString>
#include <QStringList>

namespace ztool {

struct Advice {
  QString text;          // shown through terminalText
  QStringList commands;  // each built by shellCommand, shown as it is
};

// The advice as printed on standard error: "zephlin: <text>", then each
// command on its own line after four spaces, every line ended by '\n'.
QString adviceLines(const Advice& advice);

// The volume at `mountPoint` is mounted read-only.
Advice readOnlyAdvice(const QString& mountPoint);
// Nothing listens where usbmuxd should (`where`, with the reason).
Advice usbmuxdAbsentAdvice(const QString& where, const QString& reason);
// Something listens there but gave no usbmuxd answer within `timeoutMs`.
Advice usbmuxdUnresponsiveAdvice(const QString& where, int timeoutMs);
// The iPod whose whole disk is `disk` is plugged in but not mounted; its
// file system is on `node` (its last partition, or the disk itself).
Advice mountAdvice(const QString& disk, const QString& node);
// This user may not open the SCSI node of the iPod at `volume`.
Advice scsiAccessAdvice(const QString& volume);

}  // namespace ztool
