// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in identification tables as data. The two tables holding QString
// texts are built by the library's static initialisation and released when
// it is unloaded; the others are constant data.
#include "models/model_tables.h"

#include <zephlin/generation_names.h>

#include <iterator>

namespace models {

const IpodModelNumberRow ipod_number_generation_table[] = {
#include "models/model_numbers.inc"
};

const SerialSuffixRow serial_to_model_mapping[] = {
#include "models/serial_suffixes.inc"
};

const ProductTypeRow ipod_procucttype_generation_table[] = {
#include "models/product_types.inc"
};
const int ipod_procucttype_generation_table_size =
    static_cast<int>(std::size(ipod_procucttype_generation_table));

const GenerationNameRow ipod_generation_name_table[] = {
#include "models/generation_names.inc"
};

}  // namespace models

HwModelNameRow hwmodel2dtype[38] = {
#include "models/hwmodel_names.inc"
};
