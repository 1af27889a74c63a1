// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

/// @file
/// Hooks that replace the platform under the library: where the volume
/// scanner learns of mounted volumes, and how the disk-mode query reaches
/// SCSI devices. Tests install fakes through them, and the zephlin tool's
/// demo installs a scripted volume source. A host has no need of them;
/// <zephlin/zephlin.h> does not include this header. The symbols carry
/// their own version, ZEPHLIN_TESTING_1.0.
#include <zephlin/export.h>
#include <zephlin/scsi_transport.h>
#include <zephlin/volume_source.h>

#include <memory>

/// Installs the source get_mounted_volumes reads; null restores the system
/// source (the Linux mount table). Any thread; the scanner's next pass uses
/// the new source. The library keeps a reference until another is installed.
ZEPHLIN_EXPORT void setVolumeSource(std::shared_ptr<VolumeSource> source);

/// How the library's own source reads the system's mounts: by id through
/// listmount(2) and statmount(2) where the kernel has them (Linux 6.8 and
/// later), so a change costs what changed, else from the mount table's text
/// (libmount); tests and benchmarks force either. BY_ID falls back to the
/// text where the kernel cannot list. Any thread; the next reading uses it.
enum MountListing {
  MOUNT_LISTING_AUTOMATIC = 0,
  MOUNT_LISTING_BY_ID = 1,
  MOUNT_LISTING_TABLE_TEXT = 2,
};
ZEPHLIN_EXPORT void setMountListing(MountListing listing);

/// Installs the transport the SCSI device-information query uses; null
/// restores the system one (SG_IO). Any thread; a query that is under way
/// keeps the transport it started with.
ZEPHLIN_EXPORT void setScsiTransport(std::shared_ptr<ScsiTransport> transport);
