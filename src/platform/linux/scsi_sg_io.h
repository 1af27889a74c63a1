// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// SCSI commands through the kernel's SG_IO interface on a disk's device node,
// and exclusive access to that node as an advisory lock.
#include <cstddef>
#include <string>

namespace zephlin {
namespace linuxplat {

// Opens a block or SCSI generic node for commands. Gives the descriptor, or
// -1 with `error` set to an errno value.
int scsiOpenNode(const std::string& node, int& error);

// Closes what scsiOpenNode gave.
void scsiCloseNode(int fd);

// One command, data from target to initiator. Gives 0 when the command was
// executed, with `status` the SCSI status byte (0 is GOOD); an errno value
// when it could not be (EIO also when the adapter or driver reported a fault).
int scsiExecute(int fd, const unsigned char* cdb, size_t cdbLength, unsigned char* data, size_t dataLength,
                unsigned int timeoutMs, unsigned char* sense, size_t senseLength, unsigned char& status);

// flock(LOCK_EX | LOCK_NB): 0, or EWOULDBLOCK while another open of the node
// holds it (in this process or another).
int scsiLockNode(int fd);

// Drops the lock. Gives ENODEV when the device behind the node is gone, so a
// query of a device that was unplugged half-way is not taken for a success.
int scsiUnlockNode(int fd);

}  // namespace linuxplat
}  // namespace zephlin
