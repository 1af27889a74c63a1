/* SPDX-License-Identifier: LGPL-2.1-or-later */
#ifndef ZEPHLIN_C_H
#define ZEPHLIN_C_H

/* The C interface of libzephlin: finds, identifies and describes Apple
 * portable devices (disk-mode iPods as mounted volumes; iPhones, iPads and
 * iPod touches through usbmuxd; devices in recovery or DFU mode) for hosts
 * written in C or in any language that calls C. C99; needs no other header
 * of the library and no C++ or Qt header. Link with `pkg-config --libs
 * zephlin`.
 *
 * Names: functions and types zephlin_..., constants ZEPHLIN_....
 *
 * Results: functions that can fail give a zephlin_error (ZEPHLIN_OK is 0,
 * failures are negative); zephlin_strerror names each. Output parameters
 * are written only on ZEPHLIN_OK unless a function says otherwise.
 *
 * Text: every text in and out is NUL-terminated UTF-8. Each function says
 * who owns a text it gives and how long it stays valid. Two kinds occur:
 * - texts of a device handle (`const char*` from zephlin_device_...): owned
 *   by the handle, never freed by the caller, valid until the handle's last
 *   reference is released (zephlin_device_unref), also when the device
 *   changes meanwhile (a later call gives a new text, the old one stays);
 * - buffers the library allocates for the caller (`char**` outputs, arrays):
 *   released with zephlin_free.
 * Texts without a handle (zephlin_version, zephlin_strerror,
 * zephlin_generation_name, ...) are static: never freed, valid while the
 * library is loaded.
 *
 * Threads: every function may be called from any thread, except where one
 * says otherwise (zephlin_start, zephlin_stop, the demo scene). */

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define ZEPHLIN_C_EXPORT __attribute__((visibility("default")))
#else
#define ZEPHLIN_C_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Results                                                            */
/* ------------------------------------------------------------------ */

typedef enum zephlin_error {
  ZEPHLIN_OK = 0,
  ZEPHLIN_ERROR_INVALID_ARGUMENT = -1, /* a null or out-of-range argument */
  ZEPHLIN_ERROR_NO_MEMORY = -2,        /* an allocation failed */
  ZEPHLIN_ERROR_NOT_STARTED = -3,      /* needs zephlin_start first */
  ZEPHLIN_ERROR_START_FAILED = -4,     /* a detection could not start */
  ZEPHLIN_ERROR_GONE = -5,             /* the device object no longer exists (discarded) */
  ZEPHLIN_ERROR_NOT_SUPPORTED = -6,    /* not for this kind of device (e.g. a disk-mode iPod) */
  ZEPHLIN_ERROR_DEVICE = -7,           /* the device refused, or could not be reached */
  ZEPHLIN_ERROR_NOT_FOUND = -8,        /* no such value, file or table entry */
  ZEPHLIN_ERROR_NO_CONNECTION = -9,    /* needs a file-service connection (zephlin_device_open_files) */
  ZEPHLIN_ERROR_IN_CALLBACK = -10,     /* not allowed inside an event callback */
  ZEPHLIN_ERROR_UNAVAILABLE = -11      /* the demo scene's module is not installed */
} zephlin_error;

/* A short English text for a result ("success", "no such device", ...);
 * "unknown error" for a value outside the enumeration. Static. */
ZEPHLIN_C_EXPORT const char* zephlin_strerror(zephlin_error error);

/* "1.0.9". Static. */
ZEPHLIN_C_EXPORT const char* zephlin_version(void);

/* Releases a buffer the library allocated for the caller; null is ignored. */
ZEPHLIN_C_EXPORT void zephlin_free(void* buffer);

/* ------------------------------------------------------------------ */
/* The log                                                            */
/* ------------------------------------------------------------------ */

/* Receives each line of the library's log: a tag naming the unit ("IPODM",
 * "zephlin", ...), its level (0 errors, 1 progress, 2 every step) and the
 * message. The texts are valid during the call only. Called on whichever
 * thread logs, possibly on several at once, never under a lock of the
 * library (it may call the library). */
typedef void (*zephlin_log_fn)(const char* tag, int level, const char* message, void* user_data);

/* Installs the log callback (null removes it: lines are dropped). Nothing
 * is written on the process's streams by the library's own units either
 * way. A line already being delivered on another thread finishes with the
 * old callback. */
ZEPHLIN_C_EXPORT void zephlin_set_log_callback(zephlin_log_fn callback, void* user_data);
/* Lines above `level` are dropped; 0 (the default) lets only errors through. */
ZEPHLIN_C_EXPORT void zephlin_set_log_threshold(int level);

/* ------------------------------------------------------------------ */
/* Devices and events                                                 */
/* ------------------------------------------------------------------ */

/* One device. Opaque and reference-counted: a handle received in a callback
 * is lent for the call; zephlin_device_ref keeps it for later, and each ref
 * is released with zephlin_device_unref. A handle stays valid for as long
 * as a reference is held, whatever happens to the device:
 * - after the device has left (ZEPHLIN_EVENT_REMOVED, _DFU_DISCONNECTED,
 *   _RECOVERY_DISCONNECTED) every query still answers from what the device
 *   told (operations that talk to a mobile device then fail with
 *   ZEPHLIN_ERROR_DEVICE); the library's device object is destroyed when the
 *   last reference goes (the C interface does what a C++ host does with
 *   deleteIPod, never inside a callback);
 * - after ZEPHLIN_EVENT_DISCARDED the library has destroyed the device
 *   object itself: the handle then knows only its kind and key; every other
 *   query gives an empty text, 0 or ZEPHLIN_ERROR_GONE.
 * One device has one handle: the same pointer comes with each of its events. */
typedef struct zephlin_device zephlin_device;

/* Event codes (the values of the C++ interface's IPod_Event_Type). The
 * events of one device come in order, on one thread at a time:
 *   disk-mode volume found         ARRIVING, CONNECTED (or OPEN_FAILED)
 *   volume gone                    REMOVING, REMOVED
 *   phone arrives and pairs        CONNECTING, PAIRED, ARRIVING, CONNECTED
 *   phone's connection fails       CONNECTING, CONNECT_ERROR, DISCARDED
 *   phone locked / not trusted     CONNECTING, PAIR_LOCKED (or PAIR_FAILED,
 *                                  PAIR_FAILED_V7); it waits, see
 *                                  zephlin_device_retry
 *   phone leaves                   DISCONNECTED, REMOVING, REMOVED
 *   recovery / DFU device          RECOVERY_CONNECTED / DFU_CONNECTED, then
 *                                  RECOVERY_DISCONNECTED / DFU_DISCONNECTED */
typedef enum zephlin_event {
  ZEPHLIN_EVENT_ARRIVING = 0,
  ZEPHLIN_EVENT_CONNECTED = 1,
  ZEPHLIN_EVENT_REMOVING = 2,
  ZEPHLIN_EVENT_REMOVED = 3,
  ZEPHLIN_EVENT_DFU_CONNECTED = 4,
  ZEPHLIN_EVENT_DFU_DISCONNECTED = 5,
  ZEPHLIN_EVENT_RECOVERY_CONNECTED = 6,
  ZEPHLIN_EVENT_RECOVERY_DISCONNECTED = 7,
  ZEPHLIN_EVENT_OPEN_FAILED = 8,
  ZEPHLIN_EVENT_DISCARDED = 9,
  ZEPHLIN_EVENT_CONNECTING = 10,
  ZEPHLIN_EVENT_PAIR_FAILED = 11,
  ZEPHLIN_EVENT_CONNECT_ERROR = 12,
  ZEPHLIN_EVENT_PAIR_LOCKED = 13,
  ZEPHLIN_EVENT_DISCONNECTED = 14,
  ZEPHLIN_EVENT_PAIRED = 15,
  ZEPHLIN_EVENT_PAIR_FAILED_V7 = 16
} zephlin_event;

/* "ARRIVING", "PAIR_LOCKED", ... (the code's name without ZEPHLIN_EVENT_);
 * "UNKNOWN" outside the enumeration. Static. */
ZEPHLIN_C_EXPORT const char* zephlin_event_name(int event);

/* Called for every event with its device (never null).
 *
 * Thread: the thread that raised the event: the volume scanner's for
 * disk-mode volumes, a worker of the device for mobile, recovery and DFU
 * devices, their retries included (different devices in parallel). Never
 * with a lock of the library held, so a callback may call any function of
 * this header except zephlin_start, zephlin_stop and the demo scene's, which
 * give ZEPHLIN_ERROR_IN_CALLBACK there. It may register and unregister
 * callbacks, itself included.
 * A callback should return soon: the next event of its thread waits for it.
 * The device handle is lent for the call; take a reference to keep it. */
typedef void (*zephlin_event_fn)(zephlin_event event, zephlin_device* device, void* user_data);

typedef struct zephlin_callback zephlin_callback;

/* Adds a callback; it hears every event raised from the next one on (an
 * event already being delivered is not repeated to it). Callbacks are
 * called in registration order. `*registration` receives a handle for
 * zephlin_callback_unregister. Registrations stay across zephlin_stop and
 * zephlin_start. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_callback_register(zephlin_event_fn callback, void* user_data,
                                                         zephlin_callback** registration);
/* Removes a registration and frees it. Called outside a callback, it waits
 * until no other thread is running this callback, so that user_data may be
 * freed once it returns: do not call it while holding a lock the callback
 * takes. Called from inside any callback it does not wait for that
 * delivery, and the callback is not called again afterwards. Null is
 * ignored. */
ZEPHLIN_C_EXPORT void zephlin_callback_unregister(zephlin_callback* registration);

/* What zephlin_start watches. */
enum {
  ZEPHLIN_DETECT_DISK = 1 << 0,   /* disk-mode iPods: mounted removable volumes with iPod_Control */
  ZEPHLIN_DETECT_MOBILE = 1 << 1, /* iPhones, iPads, iPod touches (usbmuxd), recovery and DFU devices */
  ZEPHLIN_DETECT_ALL = ZEPHLIN_DETECT_DISK | ZEPHLIN_DETECT_MOBILE,
  /* Each disk-mode iPod's own description (SysInfoExtended, SysInfo, then
   * SCSI) is read when it arrives, before ARRIVING is delivered, so that its
   * serial number, model, firmware, generation and artwork formats are
   * known from the first event. The library reads it off the scanner's
   * thread, bounded in time. This is the default; the flag is kept so that
   * a host may say so. */
  ZEPHLIN_DESCRIBE_DISKS = 1 << 2,
  /* Announces disk-mode iPods without reading their description first: the
   * host asks for it with zephlin_device_describe. */
  ZEPHLIN_NO_DESCRIBE_DISKS = 1 << 3
};

/* Creates the device manager unless it runs, and starts the detections
 * `flags` asks for (a detection already running stays). ZEPHLIN_OK when
 * every one asked for runs; ZEPHLIN_ERROR_START_FAILED when one could not
 * start (the others run). Mobile detection starts also while usbmuxd is not
 * running (devices are reported once it runs). Call from one thread, never
 * from inside a callback, and not while another thread is in zephlin_stop. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_start(unsigned flags);

/* Stops every detection and destroys the manager: no callback runs once it
 * returns. Devices are no longer present; handles still referenced stay
 * valid as after a departure, and their device objects are destroyed with
 * their last reference; the others are destroyed now. zephlin_start may
 * run again afterwards. Same calling rules as zephlin_start; without a
 * manager it does nothing. A host calls it before it exits so that nothing
 * of the library stays behind. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_stop(void);

/* Adds the disk-mode iPod whose volume is mounted at `mount_point`, as the
 * volume scanner adds the ones it finds (for a volume the host was told
 * of): its events (ARRIVING, then CONNECTED or OPEN_FAILED) are delivered
 * on the caller's thread before this returns. Needs zephlin_start (with any
 * flags); nothing happens for a path a present device has. Not inside a
 * callback (ZEPHLIN_ERROR_IN_CALLBACK). */
ZEPHLIN_C_EXPORT zephlin_error zephlin_add_volume(const char* mount_point);

/* The devices present now (heard of, and not yet at their last event), in
 * the order they were first heard of, each with a reference the caller
 * owns. `*devices` receives an array of `*count` handles (null when none);
 * release it with zephlin_device_list_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_devices(zephlin_device*** devices, size_t* count);
/* Unrefs each handle of the array and frees the array. */
ZEPHLIN_C_EXPORT void zephlin_device_list_free(zephlin_device** devices, size_t count);

/* Takes a reference; gives the handle (null for null). */
ZEPHLIN_C_EXPORT zephlin_device* zephlin_device_ref(zephlin_device* device);
/* Releases a reference; the last one frees the handle and its texts and, if
 * the device has left, destroys the device object. Null is ignored. */
ZEPHLIN_C_EXPORT void zephlin_device_unref(zephlin_device* device);

/* ------------------------------------------------------------------ */
/* Asking a device                                                    */
/* ------------------------------------------------------------------ */

typedef enum zephlin_kind {
  ZEPHLIN_KIND_DISK = 0,     /* a mounted disk-mode volume */
  ZEPHLIN_KIND_MOBILE = 1,   /* iPhone, iPad, iPod touch */
  ZEPHLIN_KIND_RECOVERY = 2, /* a device in recovery mode */
  ZEPHLIN_KIND_DFU = 3       /* a device in DFU mode */
} zephlin_kind;

/* How the device is reached. ZEPHLIN_KIND_MOBILE for null. */
ZEPHLIN_C_EXPORT zephlin_kind zephlin_device_kind(zephlin_device* device);
/* "disk", "mobile", "recovery", "dfu". Static. */
ZEPHLIN_C_EXPORT const char* zephlin_kind_name(zephlin_kind kind);

/* The last event the device had; -1 for null. */
ZEPHLIN_C_EXPORT int zephlin_device_last_event(zephlin_device* device);
/* 1 while the device is present, else 0: from the delivery of its last
 * event (REMOVED, _DFU_DISCONNECTED, _RECOVERY_DISCONNECTED or DISCARDED)
 * on, and after zephlin_stop. */
ZEPHLIN_C_EXPORT int zephlin_device_present(zephlin_device* device);

/* Texts owned by the handle (see the top of this header); "" when unknown,
 * for a discarded device and for null. */
/* The device's key: the volume's mount path (disk mode) or the device
 * identifier (mobile); "" for recovery and DFU devices (use the ECID). */
ZEPHLIN_C_EXPORT const char* zephlin_device_key(zephlin_device* device);
ZEPHLIN_C_EXPORT const char* zephlin_device_name(zephlin_device* device);          /* "DeviceName" */
ZEPHLIN_C_EXPORT const char* zephlin_device_serial_number(zephlin_device* device); /* "SerialNumber" */
ZEPHLIN_C_EXPORT const char* zephlin_device_model_number(zephlin_device* device);  /* "ModelNumber" */
ZEPHLIN_C_EXPORT const char* zephlin_device_firmware(zephlin_device* device);      /* "ProductVersion" */
ZEPHLIN_C_EXPORT const char* zephlin_device_product_type(zephlin_device* device);  /* "ProductType" */
ZEPHLIN_C_EXPORT const char* zephlin_device_udid(zephlin_device* device);          /* "UniqueDeviceID", hyphens kept */
ZEPHLIN_C_EXPORT const char* zephlin_device_family_id(zephlin_device* device);     /* "FamilyID" (decimal text) */
ZEPHLIN_C_EXPORT const char* zephlin_device_color(zephlin_device* device);         /* "DeviceEnclosureColor" */
ZEPHLIN_C_EXPORT const char* zephlin_device_file_system(zephlin_device* device);   /* "VolumeFormat" */
/* "" for an identified device; else "MNS:<model>_SN:<serial>_PT:<type>_FID:<family>". */
ZEPHLIN_C_EXPORT const char* zephlin_device_feedback(zephlin_device* device);
/* Where a disk-mode device's description came from when it arrived
 * ("SysInfoExtended+SysInfo", "scsi"), "" when none was read. */
ZEPHLIN_C_EXPORT const char* zephlin_device_description_source(zephlin_device* device);
/* Why the device's last arrival fell short ("the device's answer was
 * refused: too deeply nested"), "" when nothing did; owned by the handle. */
ZEPHLIN_C_EXPORT const char* zephlin_device_arrival_failure(zephlin_device* device);
/* 1 when the last listing of the device's applications was cut (the
 * library's bound was reached: zephlin_device_applications holds that
 * many), else 0. */
ZEPHLIN_C_EXPORT int zephlin_device_applications_cut(zephlin_device* device);
/* The chip identifier (ECID) as the device gives it, or the last one it
 * gave once it has left; 0 when none (disk-mode devices). */
ZEPHLIN_C_EXPORT uint64_t zephlin_device_ecid(zephlin_device* device);

/* The product generation (-1 to 64, the values of the C++ interface's
 * IpodGeneration; 0 also means not identified) and its display name
 * ("iPod classic", ""), owned by the handle. */
ZEPHLIN_C_EXPORT int zephlin_device_generation(zephlin_device* device);
ZEPHLIN_C_EXPORT const char* zephlin_device_generation_name(zephlin_device* device);

/* Any value of the device-information tree (lockdown values of a mobile
 * device under their names; a disk-mode device's description), as text:
 * `key` names a top-level entry, or a path of entries separated by '/' into
 * nested dictionaries. Owned by the handle; null when there is no such
 * entry (an empty value is ""). */
ZEPHLIN_C_EXPORT const char* zephlin_device_value(zephlin_device* device, const char* key);
/* The whole device-information tree as an XML property list (a dictionary
 * of strings and dictionaries), into `*xml`; release with zephlin_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_values_xml(zephlin_device* device, char** xml);

/* Capability flags (zephlin_device_capabilities). */
enum {
  ZEPHLIN_CAP_IPHONE_FAMILY = 1 << 0,
  ZEPHLIN_CAP_PHOTO = 1 << 1,
  ZEPHLIN_CAP_SMS = 1 << 2,
  ZEPHLIN_CAP_CONTENT = 1 << 3, /* isSupportConcent */
  ZEPHLIN_CAP_ATH = 1 << 4,
  ZEPHLIN_CAP_WIFI_SYNC = 1 << 5,
  ZEPHLIN_CAP_AIR_TRAFFIC = 1 << 6,
  ZEPHLIN_CAP_CDB = 1 << 7
};
/* The ZEPHLIN_CAP_ flags the device has; 0 for a discarded device. */
ZEPHLIN_C_EXPORT unsigned zephlin_device_capabilities(zephlin_device* device);
/* The database checksum type 0 to 3 (meaning the host's own). */
ZEPHLIN_C_EXPORT int zephlin_device_checksum_type(zephlin_device* device);
/* The media kinds 0 to 12 the device takes, bit n for kind n. */
ZEPHLIN_C_EXPORT uint32_t zephlin_device_media_kinds(zephlin_device* device);

/* Storage use in kilobytes, from the last asset-metrics message handed in
 * (all 0 before one). */
typedef struct zephlin_storage {
  double app_kb, data_kb, user_data_kb, logs_kb, audio_kb, video_kb, photo_kb, book_kb, total_kb, free_kb;
} zephlin_storage;
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_storage(zephlin_device* device, zephlin_storage* storage);
/* Hands in an asset-metrics message (a binary property list, see the host
 * guide); the bytes are copied. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_set_asset_metrics(zephlin_device* device, const void* data,
                                                                size_t length);

/* One artwork image format (the fields of the C++ interface's _ArtworkFormat). */
typedef struct zephlin_artwork_format {
  int32_t format_id;
  int32_t width, height;
  int32_t pixel_format; /* 1 2vuy, 2 y420, 4 L565, 6 B565, 8 L555, 12 L555 pixel order, 22 jpeg; 0 unknown */
  int32_t image_size;   /* built-in formats only, else 0 */
  int crop, face_album, separate_file; /* 0 or 1 */
  uint32_t quality;
  int32_t rotation;
  int32_t bottom_inset, left_inset, right_inset, top_inset;
  uint8_t back_color[4]; /* most significant byte first */
  int32_t display_width;
  int interlaced, align_row_bytes; /* 0 or 1 */
  int32_t color_adjustment;
  double gamma;
  int32_t associated_format;
  int32_t row_bytes_alignment;
  int32_t offset_alignment;
} zephlin_artwork_format;

typedef enum zephlin_artwork_kind { ZEPHLIN_ARTWORK_COVER = 0, ZEPHLIN_ARTWORK_PHOTO = 1 } zephlin_artwork_kind;
/* The cover-art or photo formats the device takes, in the library's order:
 * `*formats` receives a copy of `*count` records (null when none), released
 * with zephlin_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_artwork_formats(zephlin_device* device, zephlin_artwork_kind kind,
                                                              zephlin_artwork_format** formats, size_t* count);

/* The codec limits of a disk-mode device, from its description: the family
 * and the "AudioCodecs" and "VideoCodecs" dictionaries as XML property
 * lists (each released with zephlin_free; null when the description has
 * none). ZEPHLIN_ERROR_NOT_FOUND when the device has no description. Any
 * output pointer may be null. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_codecs(zephlin_device* device, uint64_t* family_id, char** audio_xml,
                                                     char** video_xml);

/* ------------------------------------------------------------------ */
/* Disk-mode descriptions                                             */
/* ------------------------------------------------------------------ */

/* What one place gave: */
typedef enum zephlin_description_source {
  ZEPHLIN_SOURCE_SYSINFO_EXTENDED = 0, /* iPod_Control/Device/SysInfoExtended */
  ZEPHLIN_SOURCE_SYSINFO = 1,          /* iPod_Control/Device/SysInfo */
  ZEPHLIN_SOURCE_SCSI = 2              /* the device over SCSI */
} zephlin_description_source;

/* The statuses of the C++ interface's DiskDescriptionStatus: 0 read, 1
 * missing, 2 a folder, 3 not a regular file, 4 too large, 5 unreadable, 6
 * outside the volume, 7 not a description, 8 SCSI access denied, 9 no SCSI
 * answer, 10 not asked, 11 the volume changed while it was read (nothing
 * read is used). */
typedef struct zephlin_description_attempt {
  zephlin_description_source source;
  int status;
  int error;          /* errno behind "unreadable" and "access denied", else 0 */
  const char* path;   /* the file, or the volume for SCSI */
  const char* status_text; /* "is a folder", ...; "" for read */
} zephlin_description_attempt;

typedef struct zephlin_description zephlin_description;

enum { ZEPHLIN_DESCRIPTION_NO_SCSI = 1 }; /* never ask the device over SCSI */

/* Reads the description of the iPod mounted at `mount_point` (never fails
 * as a whole: see the attempts). The SCSI step may take as long as the
 * device takes to answer (up to 10 seconds a page). Release with
 * zephlin_description_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_read_description(const char* mount_point, unsigned flags,
                                                        zephlin_description** description);
/* Reads the description of a disk-mode device's volume and puts it into the
 * device (what it had already stays); `*description` may be null when the
 * caller does not want it. ZEPHLIN_ERROR_NOT_FOUND when no place gave one. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_describe(zephlin_device* device, unsigned flags,
                                                       zephlin_description** description);
ZEPHLIN_C_EXPORT void zephlin_description_free(zephlin_description* description);
/* 1 when any place gave a description. */
ZEPHLIN_C_EXPORT int zephlin_description_found(const zephlin_description* description);
/* The places that gave one, "+"-joined; the mount point; the property list
 * as XML ("" when none). Owned by the description. */
ZEPHLIN_C_EXPORT const char* zephlin_description_sources(const zephlin_description* description);
ZEPHLIN_C_EXPORT const char* zephlin_description_mount_point(const zephlin_description* description);
ZEPHLIN_C_EXPORT const char* zephlin_description_xml(const zephlin_description* description);
/* The number of places (3) and each one's outcome; the texts are owned by
 * the description. */
ZEPHLIN_C_EXPORT size_t zephlin_description_attempt_count(const zephlin_description* description);
ZEPHLIN_C_EXPORT zephlin_error zephlin_description_get_attempt(const zephlin_description* description, size_t index,
                                                           zephlin_description_attempt* attempt);
/* A value the description gives, by key as zephlin_device_value reads it
 * ("SerialNumber", "ModelNumber", ...); null when it has none. */
ZEPHLIN_C_EXPORT const char* zephlin_description_value(const zephlin_description* description, const char* key);

/* ------------------------------------------------------------------ */
/* Offline lookups                                                    */
/* ------------------------------------------------------------------ */

/* The generation of a model number ("MB147", "A1238", one leading letter
 * optional, case ignored), of a serial number (by its last three
 * characters; the table cannot tell a first-generation iPod from an unknown
 * suffix, so 0 is not found there) and of a product type ("iPhone7,2").
 * ZEPHLIN_ERROR_NOT_FOUND when the tables do not know it. Static tables;
 * any thread. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_lookup_model_number(const char* model_number, int* generation);
ZEPHLIN_C_EXPORT zephlin_error zephlin_lookup_serial_number(const char* serial_number, int* generation);
ZEPHLIN_C_EXPORT zephlin_error zephlin_lookup_product_type(const char* product_type, int* generation);
/* The display name of a generation ("iPod classic"); "" for a value without
 * one. Static. */
ZEPHLIN_C_EXPORT const char* zephlin_generation_name(int generation);

/* ------------------------------------------------------------------ */
/* iPods plugged in but not mounted                                   */
/* ------------------------------------------------------------------ */
/* A disk-mode iPod is announced (ZEPHLIN_EVENT_ARRIVING ...) only once its
 * volume is mounted; without an automounter, or with a file system the
 * desktop does not mount, it stays unseen. These functions list such iPods
 * and tell a callback when one appears or leaves, so that a host can say
 * so and offer to mount it (the host guide shows how to ask udisks2). They
 * need no zephlin_start and add nothing to the events above.
 *
 * An iPod here is a USB device of Apple (vendor 05ac) with one of the
 * product ids of iPods in disk mode (0x1200 to 0x12ff), that presents a
 * disk through a USB mass-storage interface, and none of whose disk and
 * partitions holds a mounted file system. The symbols carry their own
 * version, ZEPHLIN_C_1.1. */

/* One iPod plugged in with nothing of it mounted. The texts (UTF-8, "" when
 * the device gives none) and the partition array belong to the record. */
typedef struct zephlin_unmounted_ipod {
  const char* disk;              /* the whole disk's node, "/dev/sdb" */
  const char* const* partitions; /* its partitions' nodes in name order, "/dev/sdb1" ... */
  size_t partition_count;        /* 0 (partitions null) when the file system is on the disk itself */
  unsigned product_id;           /* the USB product id (0x1261) */
  const char* serial_number;     /* the USB serial number */
  const char* product_name;      /* the USB product string ("iPod") */
  const char* usb_device;        /* the USB device's folder in sysfs */
} zephlin_unmounted_ipod;

/* The iPods plugged in now with nothing of them mounted, in the order of
 * their disks' names: `*ipods` receives an array of `*count` records (null
 * when none) whose texts live in the same allocation; release it with
 * zephlin_unmounted_ipods_free. Reads sysfs and the mount table. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_unmounted_ipods(zephlin_unmounted_ipod** ipods, size_t* count);
/* Releases an array of zephlin_unmounted_ipods; null is ignored. */
ZEPHLIN_C_EXPORT void zephlin_unmounted_ipods_free(zephlin_unmounted_ipod* ipods);

typedef enum zephlin_unmounted_change {
  ZEPHLIN_UNMOUNTED_APPEARED = 0, /* plugged in, or its last file system unmounted */
  ZEPHLIN_UNMOUNTED_LEFT = 1      /* unplugged, or one of its file systems mounted (the events above
                                   * then follow as for any volume) */
} zephlin_unmounted_change;

/* Called for each iPod that appears or leaves. The record and its texts are
 * lent for the call.
 *
 * Thread: one thread of the library's, which sleeps until the kernel
 * reports a block or USB device added or removed, or the mount table
 * changes, and then reads sysfs and the mount table once for what came
 * together (it never wakes on a timer); one call at a time, for every
 * callback. The calls hold the lock of these registrations and no other
 * lock of the library: a callback may register and unregister these
 * callbacks, itself included, and call the other functions of this header
 * except zephlin_start, zephlin_stop and the demo scene's, which give
 * ZEPHLIN_ERROR_IN_CALLBACK there. A callback should return soon: the next
 * change waits for it. */
typedef void (*zephlin_unmounted_ipod_fn)(zephlin_unmounted_change change, const zephlin_unmounted_ipod* ipod,
                                          void* user_data);

typedef struct zephlin_unmounted_ipod_callback zephlin_unmounted_ipod_callback;

/* Adds a callback: it first hears ZEPHLIN_UNMOUNTED_APPEARED for each iPod
 * unmounted at that moment, then every change. The first registration
 * starts the library's thread, the last one's removal ends it.
 * `*registration` receives a handle for
 * zephlin_unmounted_ipod_callback_unregister. ZEPHLIN_ERROR_START_FAILED
 * when the thread could not start. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_unmounted_ipod_callback_register(zephlin_unmounted_ipod_fn callback,
                                                                        void* user_data,
                                                                        zephlin_unmounted_ipod_callback** registration);
/* Removes a registration and frees it; the callback is not called once this
 * returns. Called outside a callback, it waits for a call under way, so
 * that user_data may be freed once it returns: do not call it while holding
 * a lock the callback takes. Called from inside any of these callbacks it
 * does not wait. Null is ignored. */
ZEPHLIN_C_EXPORT void zephlin_unmounted_ipod_callback_unregister(zephlin_unmounted_ipod_callback* registration);

/* ------------------------------------------------------------------ */
/* Volumes mounted at paths that are not UTF-8                        */
/* ------------------------------------------------------------------ */
/* The library names a volume by its mount path as UTF-8 text, so a volume
 * mounted at a path whose bytes are not UTF-8 is never announced. This
 * tells a host which such volumes there are, so that it can say so instead
 * of staying silent. The symbols carry the version ZEPHLIN_C_1.1. */

/* The mount paths, byte for byte, of the volumes the scanner would consider
 * but cannot announce because their paths are not UTF-8, in the mount
 * table's order: `*paths` receives an array of `*count` NUL-terminated
 * paths (null when none) that lives, with the paths, in one allocation;
 * release it with zephlin_volumes_not_utf8_free. Needs no zephlin_start;
 * reads the list the scanner reads, again only when the mount table
 * changed. Any thread. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_volumes_not_utf8(char*** paths, size_t* count);
/* Releases an array of zephlin_volumes_not_utf8; null is ignored. */
ZEPHLIN_C_EXPORT void zephlin_volumes_not_utf8_free(char** paths);

/* ------------------------------------------------------------------ */
/* Mobile devices                                                     */
/* ------------------------------------------------------------------ */
/* These give ZEPHLIN_ERROR_NOT_SUPPORTED for disk-mode, recovery and DFU
 * devices and ZEPHLIN_ERROR_DEVICE when the device refuses or is gone. Those
 * that talk to the device connect (and start a session) themselves and
 * block the calling thread until it answers (bounded waits). */

/* Runs a waiting device's arrival again (after PAIR_LOCKED, PAIR_FAILED,
 * PAIR_FAILED_V7 or CONNECT_ERROR, once the user unlocked and trusted), on
 * a thread of the library, with the same events; returns at once. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_retry(zephlin_device* device);
/* Loads the device's lockdown information and applications again. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_reload(zephlin_device* device);
/* The device's "com.apple.mobile.iTunes" domain, asked of the device now,
 * as an XML property list into `*xml` (release with zephlin_free). */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_itunes_xml(zephlin_device* device, char** xml);

/* One installed application. */
typedef struct zephlin_app {
  const char* bundle_identifier;
  const char* bundle_name;
  const char* display_name;
  const char* container;
} zephlin_app;
/* The installed applications by bundle identifier: `*apps` receives an
 * array of `*count` records (null when none) whose texts live in the same
 * allocation; release it with one zephlin_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_applications(zephlin_device* device, zephlin_app** apps,
                                                           size_t* count);

/* Sets the device's name ("DeviceName"). zephlin_device_name keeps the old
 * one until zephlin_device_reload. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_rename(zephlin_device* device, const char* name);
/* Whether the device encrypts its backups. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_backup_encrypted(zephlin_device* device, int* encrypted);
/* Contact sync: `*tethered_disabled` 1 when syncing contacts over the cable
 * is turned off, `*icloud` 1 when contacts sync with iCloud (either may be
 * null). */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_contact_sync(zephlin_device* device, int* tethered_disabled,
                                                           int* icloud);
/* Turns contact sync over the cable back on; ZEPHLIN_ERROR_NOT_FOUND when
 * it was not turned off. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_enable_tethered_contact_sync(zephlin_device* device);

/* The file service. zephlin_device_open_files opens the device's
 * file-service (AFC) connection that the file helpers and the sync lock
 * use (one per device; opening it again keeps the one); close it with
 * zephlin_device_close_files, or it is closed with the device object. Not
 * for two threads on one device at once. Paths are device paths. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_open_files(zephlin_device* device);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_close_files(zephlin_device* device);
/* ZEPHLIN_OK when the path exists (as a directory, for _dir_exists), else
 * ZEPHLIN_ERROR_NOT_FOUND. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_file_exists(zephlin_device* device, const char* path);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_dir_exists(zephlin_device* device, const char* path);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_mkdir(zephlin_device* device, const char* path);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_rename_file(zephlin_device* device, const char* old_path,
                                                          const char* new_path);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_file_size(zephlin_device* device, const char* path, uint64_t* size);
/* Reads a whole file (at most 512 MiB): `*data` receives `*size` bytes plus
 * a terminating NUL, released with zephlin_free. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_read_file(zephlin_device* device, const char* path, char** data,
                                                        size_t* size);
/* Takes and releases the device's sync lock (needs the file service). */
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_begin_sync(zephlin_device* device);
ZEPHLIN_C_EXPORT zephlin_error zephlin_device_end_sync(zephlin_device* device);

/* ------------------------------------------------------------------ */
/* Testing: the demo scene                                            */
/* ------------------------------------------------------------------ */
/* A scripted scene of simulated devices in place of the real platform,
 * reached through the same library paths as real devices: an iPhone that
 * pairs and opens, a passcode-locked iPhone, an iPod classic volume with
 * its description files, and a device in DFU mode; then all leave. It is
 * what `zephlin watch --demo` plays. The simulated platform is not part of
 * libzephlin: zephlin_demo_open loads it from the module libzephlin-demo.so,
 * installed by the zephlin tool's package in the folder "zephlin" beside
 * the library (ZEPHLIN_ERROR_UNAVAILABLE when it is not there). A host has
 * no need of any of this; these functions follow the calling rules of
 * zephlin_start. */
typedef struct zephlin_demo zephlin_demo;

/* Installs the scene's simulated platform; call before zephlin_start. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_demo_open(zephlin_demo** demo);
/* Called before each move of the scene with what it does ("an iPhone is
 * plugged in and trusts this computer"), on the thread of zephlin_demo_play. */
typedef void (*zephlin_demo_fn)(const char* move, void* user_data);
/* Plays the arrivals (`departures` 0) or the departures (1): each move,
 * then a wait until the devices have taken it in, then a pause of
 * `pause_ms`. Needs zephlin_start. ZEPHLIN_ERROR_DEVICE when a move did not
 * come through in time. */
ZEPHLIN_C_EXPORT zephlin_error zephlin_demo_play(zephlin_demo* demo, int departures, unsigned pause_ms,
                                                 zephlin_demo_fn narrate, void* user_data);
/* Where the scene's iPod volume is; owned by the demo. */
ZEPHLIN_C_EXPORT const char* zephlin_demo_ipod_volume(zephlin_demo* demo);
/* Puts the real platform back and frees the demo; call after zephlin_stop
 * and once the last reference to the scene's devices is released (their
 * objects use the simulated platform until they are destroyed). */
ZEPHLIN_C_EXPORT void zephlin_demo_close(zephlin_demo* demo);

#ifdef __cplusplus
}
#endif

#endif /* ZEPHLIN_C_H */
