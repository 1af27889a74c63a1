// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Everything libzephlin exports.
#include <zephlin/annotated_mutex.h>
#include <zephlin/artwork.h>
#include <zephlin/artwork_format.h>
#include <zephlin/cvectorpointer.h>
#include <zephlin/device_infos.h>
#include <zephlin/disk_description.h>
#include <zephlin/entry.h>
#include <zephlin/events.h>
#include <zephlin/file_helpers.h>
#include <zephlin/export.h>
#include <zephlin/generation.h>
#include <zephlin/generation_lookup.h>
#include <zephlin/generation_names.h>
#include <zephlin/iipod.h>
#include <zephlin/iipodmedium.h>
#include <zephlin/ipod.h>
#include <zephlin/ipod_info.h>
#include <zephlin/ipodmedium.h>
#include <zephlin/listener.h>
#include <zephlin/lockdown.h>
#include <zephlin/mobile_record.h>
#include <zephlin/mobile_types.h>
#include <zephlin/scsi_transport.h>
#include <zephlin/settings.h>
#include <zephlin/sync_lock.h>
#include <zephlin/sysinfo_extended.h>
#include <zephlin/thread_annotations.h>
#include <zephlin/value_tree.h>
#include <zephlin/volume_source.h>
