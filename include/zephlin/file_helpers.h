// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Small file operations on a mobile device, over the file-service connection
// the host stored in the record's afcHandle. None connects to the device or
// starts a session. Paths are UTF-8 device paths; they are borrowed.
// A null record, a record without afcHandle, or a null path, buffer or size
// gives the failure result without any call to the device. No locking: the
// host must not use one connection from two threads at once.

#include <zephlin/export.h>
#include <zephlin/mobile_record.h>

extern "C" {

// 1 when the directory was created, -1 otherwise (never 0).
ZEPHLIN_EXPORT int mobile_mkdir(char const* path, _mobile_t* mobile);
// 1 when the path exists (file or directory), else 0.
ZEPHLIN_EXPORT int mobile_fileexists(char const* path, _mobile_t* mobile);
// 1 when the path opens as a directory, else 0.
ZEPHLIN_EXPORT int mobile_direxists(char const* path, _mobile_t* mobile);
// 1 when renamed, else 0.
ZEPHLIN_EXPORT int mobile_rename(char const* oldPath, char const* newPath, _mobile_t* mobile);

}  // extern "C"

// Writes the file's "st_size" into `*size`; leaves it untouched when the path
// has no information, no "st_size" entry or an entry that is not an unsigned
// decimal number.
ZEPHLIN_EXPORT void getFileSize(_mobile_t* mobile, char const* path, unsigned long* size);

// Reads a whole file. Set `*size` to 0 before the call. On success `*buffer`
// receives a newly allocated, zero-filled buffer of the file's size holding
// the bytes read, and `*size` the number of bytes read; the caller frees the
// buffer with freexmldata (or free). On failure `*size` is 0: when the file
// could not be opened `*buffer` is untouched, when nothing was read it is
// set to null. A file whose "st_size" is above 512 MiB is not read: it
// fails like a buffer that cannot be allocated (size 0, buffer null).
ZEPHLIN_EXPORT void readFileMobile(_mobile_t* mobile, char const* path, char** buffer, unsigned long* size);
