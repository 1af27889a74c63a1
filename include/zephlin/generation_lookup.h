// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <zephlin/export.h>
#include <zephlin/generation.h>

#include <QString>

// Generation identification from model numbers, serial numbers and product
// types. The tables behind these functions never change while the library is
// loaded, so every function here may run on any thread at the same time.
// Nothing here logs; a miss is the value 0.

// One row of the model-number table.
struct IpodModelNumberRow {
  QString modelNumber;       // null in the terminator row
  IpodGeneration generation;
};

// The model-number table from its first model row ("8513"). Walk the rows
// until the one whose text is null. The rows belong to the library and stay
// valid while it is loaded; never write or free them.
ZEPHLIN_EXPORT const IpodModelNumberRow* info_get_ipod_number_generation_table();

// A model number, optionally with one leading letter ("MA079", "8513"),
// compared as a whole and ignoring case. Null or unknown: 0.
ZEPHLIN_EXPORT int ipod_generation_from_model_number(const char* modelNumber);

// A serial number, by its last three characters, ignoring case. Null, shorter
// than three characters or unknown: 0.
ZEPHLIN_EXPORT int ipod_generation_from_serial(const char* serialNumber);

// A platform product type such as "iPhone7,2": the first table text that
// occurs anywhere inside it (case-sensitive) decides. Null, empty or unknown: 0.
ZEPHLIN_EXPORT int ipod_generation_from_product_type(const char* productType);

// The generation of the device the manager holds under this registry key (its
// mount point or identifier, UTF-8). Asks the device for its serial number and
// family (disk mode only), model number and product type, in that order. No
// manager, no such device or nothing identified: 0. Takes the manager's
// device-list lock for the registry search only.
ZEPHLIN_EXPORT int ipod_generation_from_udid(const char* key);
