// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scsi_task_node.h"

#include "scsi_sg_io.h"
#include "sysfs_registry.h"

#include <cerrno>

namespace zephlin {
namespace linuxplat {

TaskNodeAccess::TaskNodeAccess()
    // Lambdas rather than the functions themselves: a std::function of a
    // function pointer emits type information for that pointer type, which
    // the library would export.
    : open([](const std::string& node, int& error) { return scsiOpenNode(node, error); }),
      blockNodeOfGeneric([](const std::string& node) { return sysfsBlockNodeOfGeneric(node); }) {}

int scsiOpenTaskNode(const std::string& node, int& error, const TaskNodeAccess& access) {
  int fd = access.open(node, error);
  if (fd < 0 && (error == EACCES || error == EPERM)) {
    const std::string block = access.blockNodeOfGeneric(node);
    int blockError = 0;
    if (!block.empty()) fd = access.open(block, blockError);
  }
  if (fd < 0) return -1;
  error = 0;
  return fd;
}

}  // namespace linuxplat
}  // namespace zephlin
