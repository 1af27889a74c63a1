// SPDX-License-Identifier: LGPL-2.1-or-later
#include "advice.h"

#include "shell_command.h"
#include "terminal_text.h"

#include <zephlin/disk_description.h>

namespace ztool {

namespace {

// The indent that sets a command apart from the text around it.
const char kCommandIndent[] = "    ";

}  // namespace

// Only the prose passes through terminalText. The commands go out byte for byte, since escaping
// them here would change what the user pastes. With no commands, the result is the single
// "zephlin: " line.
QString adviceLines(const Advice& advice) {
  QString out = "zephlin: " + terminalText(advice.text) + '\n';
  for (const QString& command : advice.commands) out += kCommandIndent + command + '\n';
  return out;
}

Advice readOnlyAdvice(const QString& mountPoint) {
  Advice advice;
  // Empty when the mount point cannot be pasted safely. That result, tested below, decides between
  // a command and an explanation in words.
  const QString command = shellCommand({"sudo", "mount", "-o", "remount,rw", mountPoint});
  advice.text = QString("the volume %1 is mounted read-only, so nothing can be written to the iPod (a volume that "
                        "was not ejected cleanly may need a file-system check first). ")
                    .arg(mountPoint);
  if (command.isEmpty()) {
    advice.text += "Remount it read-write; its path holds characters that cannot be pasted into a shell safely, "
                   "so no command is given for it.";
  } else {
    advice.text += "Remount it read-write:";
    advice.commands << command;
  }
  return advice;
}

Advice usbmuxdAbsentAdvice(const QString& where, const QString& reason) {
  // Both values go into one arg call, so a "%2" inside `where` stays as text instead of being
  // replaced by the reason. The command holds fixed words and no path, so it needs no test for an
  // empty result.
  return {QString("usbmuxd is not running (nothing answers at %1: %2), so iPhones, iPads and iPod touches cannot "
                  "be seen. Start it (package usbmuxd), or point USBMUXD_SOCKET_ADDRESS at a running one:")
              .arg(where, reason),
          {shellCommand({"sudo", "systemctl", "start", "usbmuxd"})}};
}

Advice usbmuxdUnresponsiveAdvice(const QString& where, int timeoutMs) {
  return {QString("what listens at %1 does not answer as usbmuxd does (no device list within %2 ms), so mobile "
                  "devices are not watched. Restart usbmuxd, or point USBMUXD_SOCKET_ADDRESS at a working one:")
              .arg(where)
              .arg(timeoutMs),
          {shellCommand({"sudo", "systemctl", "restart", "usbmuxd"})}};
}

// `disk` only names the iPod in the prose, while `node` is what gets mounted: with /dev/sdb and
// /dev/sdb2, the command is "udisksctl mount -b /dev/sdb2". Swapping them would aim the command at
// the whole disk.
Advice mountAdvice(const QString& disk, const QString& node) {
  Advice advice;
  const QString command = shellCommand({"udisksctl", "mount", "-b", node});
  advice.text = QString("the iPod %1 is plugged in but not mounted, so it cannot be read. ").arg(disk);
  if (command.isEmpty()) {
    // `node` fills the %1 of this separate string before it is appended, so text already taken
    // from `disk` is not scanned for markers again.
    advice.text += QString("Mount %1 (its file system is usually on its last partition); its name holds characters "
                           "that cannot be pasted into a shell safely, so no command is given for it.")
                       .arg(node);
  } else {
    advice.text += "Mount it (its file system is usually on its last partition):";
    advice.commands << command;
  }
  return advice;
}

Advice scsiAccessAdvice(const QString& volume) {
  // ZEPHLIN_IPOD_UDEV_RULE is joined to the neighbouring literals at compile time, leaving %1 for
  // the volume. Installing the rule and replugging stay in words; only the reload is given as a
  // command.
  return {QString("the iPod at %1 could not be asked for its description over SCSI: this user may not open its "
                  "SCSI node. Install the udev rule " ZEPHLIN_IPOD_UDEV_RULE " that comes with libzephlin into /usr/lib/udev/rules.d, "
                  "reload the rules, then plug the iPod in again:")
              .arg(volume),
          {shellCommand({"sudo", "udevadm", "control", "--reload"})}};
}

}  // namespace ztool
