// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// iPods plugged in but not mounted (<zephlin/unmounted_ipods.h>), as list
// and watch show them: "plugged in, not mounted", with the command that
// mounts one.
#include <zephlin/unmounted_ipods.h>

#include <QJsonObject>
#include <QStringList>

namespace ztool {

// The state list shows for such an iPod.
extern const char* const kNotMountedState;      // text: "plugged in, not mounted"
extern const char* const kNotMountedStateJson;  // JSON: "not-mounted"

// The node whose file system to mount: the last partition, else the disk.
QString mountNode(const UnmountedIPod& ipod);
// The row cells of list's table: KIND, STATE, NAME, GENERATION, TYPE/MODEL,
// FIRMWARE, KEY.
QStringList notMountedRow(const UnmountedIPod& ipod);
// list's JSON object of such an iPod (type "device", state "not-mounted").
QJsonObject notMountedJson(const UnmountedIPod& ipod);
// Says how to mount it (a note).
void adviseMounting(const UnmountedIPod& ipod);

// While it lives, prints each such iPod that appears or leaves as watch
// prints events (as JSON with `json`), and advises mounting it.
class NotMountedWatch : public UnmountedIPodListener {
 public:
  explicit NotMountedWatch(bool json);
  ~NotMountedWatch() override;
  NotMountedWatch(const NotMountedWatch&) = delete;
  NotMountedWatch& operator=(const NotMountedWatch&) = delete;

  void unmountedIPodAppeared(const UnmountedIPod& ipod) override;
  void unmountedIPodLeft(const UnmountedIPod& ipod) override;

 private:
  void print(const UnmountedIPod& ipod, bool appeared);
  bool m_json;
  bool m_registered = false;
};

}  // namespace ztool
