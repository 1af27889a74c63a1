// SPDX-License-Identifier: LGPL-2.1-or-later
// The C interface of the volumes mounted at paths that are not UTF-8: the
// paths as one allocation, the pointers first and the bytes after them.
#include <zephlin/volume_paths.h>
#include <zephlin/zephlin_c.h>

#include "c_text.h"

#include <cstdlib>

extern "C" {

zephlin_error zephlin_volumes_not_utf8(char*** paths, size_t* count) {
  if (!paths || !count) return ZEPHLIN_ERROR_INVALID_ARGUMENT;
  const QList<QByteArray> found = getVolumesNotUtf8();
  char** out = nullptr;
  if (!found.isEmpty()) {
    const size_t pointers = static_cast<size_t>(found.size()) * sizeof(char*);
    size_t bytes = 0;
    for (const QByteArray& path : found) bytes += cbind::placedSize(path);
    char* block = static_cast<char*>(std::malloc(pointers + bytes));
    if (!block) return ZEPHLIN_ERROR_NO_MEMORY;
    out = reinterpret_cast<char**>(block);
    char* next = block + pointers;
    for (int i = 0; i < found.size(); ++i) out[i] = const_cast<char*>(cbind::placeText(next, found[i]));
  }
  *paths = out;
  *count = static_cast<size_t>(found.size());
  return ZEPHLIN_OK;
}

void zephlin_volumes_not_utf8_free(char** paths) { std::free(paths); }

}  // extern "C"
