// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Opening the node the SCSI query talks to (sysfsScsiDiskNode): the disk's
// SCSI generic node where it has one, else its block node.
#include <functional>
#include <string>

namespace zephlin {
namespace linuxplat {

// How a node is opened (as scsiOpenNode) and how a generic node leads to
// the block node of its disk (as sysfsBlockNodeOfGeneric). The system's by
// default; a test gives its own roots or stand-ins.
struct TaskNodeAccess {
  std::function<int(const std::string& node, int& error)> open;
  std::function<std::string(const std::string& genericNode)> blockNodeOfGeneric;
  TaskNodeAccess();
};

// Opens `node` for commands. When this user may not open it (EACCES,
// EPERM) and it is a disk's generic node, opens the disk's block node
// instead: a user may have been given that node alone (the "disk" group).
// Gives the descriptor with `error` 0, or -1 with `error` the errno value of
// opening `node` itself, so a refusal is reported as one.
int scsiOpenTaskNode(const std::string& node, int& error, const TaskNodeAccess& access = TaskNodeAccess());

}  // namespace linuxplat
}  // namespace zephlin
