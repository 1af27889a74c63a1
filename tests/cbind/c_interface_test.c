/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The C interface as a C99 host uses it, over the simulated backend, a
 * scripted volume source and a real loop mount. Each case prints its name;
 * a failed check prints where and what, and the program exits non-zero.
 * Under AddressSanitizer the leak check at exit shows that devices kept
 * past their departure and then released leave nothing behind. */
#define _POSIX_C_SOURCE 200809L

#include "c_hooks.h"
#include "c_sysfs_hooks.h"

#include <zephlin/zephlin_c.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* A failed check adds one here and the case goes on, so a single run can report several failures.
   main compares the count before and after each case to print ok or FAILED, and exits with 1 when
   it is not zero at the end. */
static int g_failures = 0;

/* The do/while (0) makes the macro one statement, so it can stand under an if without braces. The
   condition is evaluated once, which matters because many checks make the very call they test. A
   failure does not leave the function: code that would then read through a null pointer or past a
   count needs a test of its own. */
#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                         \
    }                                                                       \
  } while (0)

/* Both arguments go into locals, so a call given as an argument runs once. A null actual text
   counts as a failure and is printed as (null); the expected text goes straight to strcmp and must
   not be null. */
#define CHECK_STR(actual, expected)                                                            \
  do {                                                                                         \
    const char* a_ = (actual);                                                                 \
    const char* e_ = (expected);                                                               \
    if (!a_ || strcmp(a_, e_) != 0) {                                                          \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual,   \
              a_ ? a_ : "(null)", e_);                                                         \
      ++g_failures;                                                                            \
    }                                                                                          \
  } while (0)

/* ------------------------------------------------------------------ */
/* An event recorder                                                  */

#define MAX_EVENTS 256

/* Filled by on_event on whichever thread delivers the event and read by the case's own thread, so
   the counts and arrays are used under the mutex. Entry i of events and entry i of devices belong
   to the same event, for i below count; kept is a separate list that holds each device once. */
typedef struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  /* Entries in use, counted from recorder_init. A case may set it back to 0 to number later events
     from 0 again; kept_count stays as it is then, so the references already taken are still given
     back at the end. */
  int count;
  zephlin_event events[MAX_EVENTS];
  zephlin_device* devices[MAX_EVENTS]; /* compared only, never followed */
  const char* prefix;                  /* only devices whose key starts with it, when set */
  /* Each device heard of, referenced from its first event (a handle is
   * lent for the call only) until recorder_destroy. */
  int kept_count;
  zephlin_device* kept[MAX_EVENTS];
} recorder;

/* Registered with a recorder as user_data. A device that the prefix filters out leaves no trace,
   not even a wake-up. Once MAX_EVENTS events are held, later ones are dropped, though waiters are
   still woken. */
static void on_event(zephlin_event event, zephlin_device* device, void* user_data) {
  recorder* r = user_data;
  /* The key is compared over the length of the prefix only: with "/run/media/x" the key
     "/run/media/x/NANO" passes. An empty prefix has length 0, so strncmp compares nothing and
     every device passes. */
  if (r->prefix && strncmp(zephlin_device_key(device), r->prefix, strlen(r->prefix)) != 0) return;
  pthread_mutex_lock(&r->mutex);
  if (r->count < MAX_EVENTS) {
    int i, known = 0;
    /* Devices are told apart by address. That works because the recorder holds a reference to each
       one it has seen, so the address cannot pass to another device meanwhile. One phone that
       sends four arrival events gives count 4 and kept_count 1. */
    for (i = 0; i < r->kept_count; ++i) known |= r->kept[i] == device;
    if (!known) r->kept[r->kept_count++] = zephlin_device_ref(device);
    r->events[r->count] = event;
    r->devices[r->count] = device;
    ++r->count;
  }
  /* Sent after the entry is written and with the mutex still held, so a waiter that wakes finds
     the event complete. */
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->mutex);
}

/* Zeroing leaves prefix null, which lets every device through. A case that wants a filter sets
   prefix after this call and before it registers the callback. */
static void recorder_init(recorder* r) {
  memset(r, 0, sizeof *r);
  pthread_mutex_init(&r->mutex, NULL);
  pthread_cond_init(&r->changed, NULL);
}

/* Gives back the one reference taken per kept device. Cases call it after they have unregistered
   on_event and stopped the library, so no event is still on its way to the mutex destroyed here;
   plain pointers from device_at must not be used after it. */
static void recorder_destroy(recorder* r) {
  int i;
  for (i = 0; i < r->kept_count; ++i) zephlin_device_unref(r->kept[i]);
  pthread_mutex_destroy(&r->mutex);
  pthread_cond_destroy(&r->changed);
}

/* Waits until `count` events are recorded; 0 on timeout (30 s: sanitizer
 * builds on a loaded machine are slow). */
static int wait_count(recorder* r, int count) {
  /* pthread_cond_timedwait takes an absolute time, on the realtime clock for a condition made with
     default attributes. Computing it once, outside the loop, limits the whole wait to 30 seconds
     however many events wake it on the way. */
  struct timespec deadline;
  int reached;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&r->mutex);
  /* The count is tested again after each wake-up, since a broadcast comes for each event and a
     wait may also end without one. The number is a total, not an increase: after four arrival
     events, waiting for three departure events means waiting for 7. */
  while (r->count < count)
    if (pthread_cond_timedwait(&r->changed, &r->mutex, &deadline) != 0) break;
  /* Taken from the count and not from the result of the wait, so an event that came in just as the
     time ran out still counts. */
  reached = r->count >= count;
  pthread_mutex_unlock(&r->mutex);
  if (!reached) fprintf(stderr, "  timed out waiting for %d events (have %d)\n", count, r->count);
  return reached;
}

/* Whether the events from `from` on are exactly `expected` (-1 ends it). */
static int events_are(recorder* r, int from, const int* expected) {
  int i, ok = 1;
  /* Held until after the printing, so the events shown on a mismatch are the ones that were
     compared. */
  pthread_mutex_lock(&r->mutex);
  /* The loop does not stop at a mismatch, so that i ends as the length of the expected list. The
     bound is tested before the entry is read, and an event that has not come counts as a mismatch. */
  for (i = 0; expected[i] >= 0; ++i)
    if (from + i >= r->count || (int)r->events[from + i] != expected[i]) ok = 0;
  /* Catches events beyond the expected ones. For kDeparture from 4, i ends at 3 and count must be
     exactly 4 + 3 = 7; an eighth event fails the check. Cases therefore wait for the full number
     first and compare afterwards. */
  if (from + i != r->count) ok = 0;
  if (!ok) {
    fprintf(stderr, "  events from %d:", from);
    for (i = from; i < r->count; ++i) fprintf(stderr, " %s", zephlin_event_name(r->events[i]));
    fprintf(stderr, "\n");
  }
  pthread_mutex_unlock(&r->mutex);
  return ok;
}

/* Adds no reference: the pointer is good for as long as the recorder keeps its own, that is until
   recorder_destroy. A caller that wants to call zephlin_device_unref takes a reference first. An
   index with no event yet gives NULL. */
static zephlin_device* device_at(recorder* r, int index) {
  zephlin_device* d;
  pthread_mutex_lock(&r->mutex);
  d = index < r->count ? r->devices[index] : NULL;
  pthread_mutex_unlock(&r->mutex);
  return d;
}

/* Keeps the device of the first CONNECTED/DFU_CONNECTED event, referenced. */
typedef struct {
  /* Null until the first matching event, and so also the mark that one was seen. The reference
     belongs to the case, which releases it. */
  zephlin_device* kept;
  /* What zephlin_stop answered when called from inside the callback. The case starts it at
     ZEPHLIN_OK, so a callback that never ran fails the check for ZEPHLIN_ERROR_IN_CALLBACK as
     well. */
  zephlin_error stop_in_callback;
} keeper;

/* Takes its reference during the call because the handle is only lent for that time. Only the
   first device added is kept; a second one would otherwise overwrite the pointer and leave the
   first reference with no owner. */
static void keep_added(zephlin_event event, zephlin_device* device, void* user_data) {
  keeper* k = user_data;
  if ((event == ZEPHLIN_EVENT_CONNECTED || event == ZEPHLIN_EVENT_DFU_CONNECTED) && !k->kept) {
    k->kept = zephlin_device_ref(device);
    k->stop_in_callback = zephlin_stop();
  }
}

/* ------------------------------------------------------------------ */
/* Fixtures                                                           */

static const char kPhoneUdid[] = "5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3";
/* The checks in phone_kept_past_departure and phone_settings repeat these values, so a change here
   needs one there. The UniqueDeviceID is the same text as kPhoneUdid, and the product type is the
   one the lookup table of lookups_texts_and_log maps to generation 52. */
static const char kPhoneDomain[] =
    "<plist version=\"1.0\"><dict>"
    "<key>DeviceName</key><string>Field iPhone</string>"
    "<key>SerialNumber</key><string>F17QD3M05MG7</string>"
    "<key>ModelNumber</key><string>MG492</string>"
    "<key>ProductType</key><string>iPhone7,2</string>"
    "<key>ProductVersion</key><string>12.5.7</string>"
    "<key>UniqueDeviceID</key><string>5e1f0c2a9b7d43e8a6c4f2b1d0e9c8a7b6f5e4d3</string>"
    "</dict></plist>";
/* Version 6: a refused pairing is PAIR_LOCKED (from 7 on, PAIR_FAILED_V7). */
static const char kLockedDomain[] =
    "<plist version=\"1.0\"><dict>"
    "<key>DeviceName</key><string>Locked iPhone</string>"
    "<key>ProductType</key><string>iPhone5,1</string>"
    "<key>ProductVersion</key><string>6.1.3</string>"
    "</dict></plist>";
/* One application in a reply whose Status is already Complete. The bundle name and the display
   name differ on purpose of the check: "Tide Radio" with its space can only have come from
   CFBundleDisplayName. */
static const char kBrowse[] =
    "<plist version=\"1.0\"><dict><key>Status</key><string>Complete</string>"
    "<key>CurrentList</key><array><dict>"
    "<key>CFBundleIdentifier</key><string>com.example.tideradio</string>"
    "<key>CFBundleName</key><string>TideRadio</string>"
    "<key>CFBundleDisplayName</key><string>Tide Radio</string>"
    "<key>Container</key><string>/private/var/mobile/Containers/Data/Application/77C1</string>"
    "</dict></array></dict></plist>";

/* The -1 ends the list for events_are, which reads until a negative value. Four events here and
   three in kDeparture are where the waits for 4, 7, 11 and 14 in the phone cases come from. */
static const int kArrival[] = {ZEPHLIN_EVENT_CONNECTING, ZEPHLIN_EVENT_PAIRED, ZEPHLIN_EVENT_ARRIVING,
                               ZEPHLIN_EVENT_CONNECTED, -1};
static const int kDeparture[] = {ZEPHLIN_EVENT_DISCONNECTED, ZEPHLIN_EVENT_REMOVING, ZEPHLIN_EVENT_REMOVED, -1};

/* Counts what the library lists at this moment. Both outputs start out empty, so a call that fails
   without writing them reads as no devices, besides failing the check. */
static size_t present_count(void) {
  zephlin_device** list = NULL;
  size_t count = 0;
  CHECK(zephlin_devices(&list, &count) == ZEPHLIN_OK);
  zephlin_device_list_free(list, count);
  return count;
}

/* ------------------------------------------------------------------ */
/* Cases                                                              */

/* A phone arrives, is asked everything, leaves; its handle is kept past
 * the departure and still answers from what the phone told. */
static void phone_kept_past_departure(void) {
  recorder r;
  keeper k = {NULL, ZEPHLIN_OK};
  zephlin_callback *rec, *keep;
  ztest_phone* phone;
  zephlin_device* d;
  zephlin_app* apps = NULL;
  size_t count = 0;
  char* xml = NULL;
  zephlin_storage storage;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add(kPhoneUdid, kPhoneDomain);
  ztest_phone_browse_reply(phone, kBrowse);
  /* The keeper first: the recorder's lock then publishes what it kept. */
  CHECK(zephlin_callback_register(keep_added, &k, &keep) == ZEPHLIN_OK);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  /* Callbacks are registered before the start and the phone is attached after it, so the recorder
     hears the arrival from its first event and index 0 is CONNECTING. */
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 4));
  CHECK(events_are(&r, 0, kArrival));
  d = k.kept;
  /* One handle stands for the phone through its whole arrival: the device of CONNECTING, of
     CONNECTED and the one the keeper referenced are the same pointer. */
  CHECK(d != NULL && d == device_at(&r, 0) && d == device_at(&r, 3));
  CHECK(k.stop_in_callback == ZEPHLIN_ERROR_IN_CALLBACK);
  /* CHECK does not leave the function, so this does. The jump goes to the teardown, which
     unregisters, stops and frees even when there was no device to ask. */
  if (!d) goto out;

  CHECK(zephlin_device_present(d) == 1);
  CHECK(present_count() == 1);
  CHECK(zephlin_device_kind(d) == ZEPHLIN_KIND_MOBILE);
  CHECK_STR(zephlin_device_key(d), kPhoneUdid);
  CHECK_STR(zephlin_device_name(d), "Field iPhone");
  CHECK_STR(zephlin_device_serial_number(d), "F17QD3M05MG7");
  CHECK_STR(zephlin_device_firmware(d), "12.5.7");
  CHECK_STR(zephlin_device_product_type(d), "iPhone7,2");
  CHECK(zephlin_device_generation(d) == 52);
  CHECK_STR(zephlin_device_generation_name(d), "iPhone 6");
  CHECK_STR(zephlin_device_value(d, "ModelNumber"), "MG492");
  /* A key the phone did not send answers NULL and not an empty text, so a host can tell a missing
     value from an empty one. */
  CHECK(zephlin_device_value(d, "NoSuchKey") == NULL);
  CHECK((zephlin_device_capabilities(d) & ZEPHLIN_CAP_IPHONE_FAMILY) != 0);
  CHECK(zephlin_device_media_kinds(d) == 0x1FFFu); /* every kind, 12 included */
  CHECK(zephlin_device_values_xml(d, &xml) == ZEPHLIN_OK && xml && strstr(xml, "<string>Field iPhone</string>"));
  zephlin_free(xml);
  CHECK(zephlin_device_applications(d, &apps, &count) == ZEPHLIN_OK && count == 1);
  /* Tested again because a failed check goes on, and apps[0] exists only when the call delivered
     an entry. */
  if (count == 1) {
    CHECK_STR(apps[0].bundle_identifier, "com.example.tideradio");
    CHECK_STR(apps[0].display_name, "Tide Radio");
  }
  zephlin_free(apps);
  /* No storage figures were scripted for this phone. The call is expected to succeed with a total
     of 0, not to fail, while the codecs asked for next are reported as not found. */
  CHECK(zephlin_device_storage(d, &storage) == ZEPHLIN_OK && storage.total_kb == 0);
  CHECK(zephlin_device_codecs(d, NULL, NULL, NULL) == ZEPHLIN_ERROR_NOT_FOUND);

  ztest_phone_detach(phone);
  /* Four arrival events and three of the departure. The departure is then compared from index 4. */
  CHECK(wait_count(&r, 7));
  CHECK(events_are(&r, 4, kDeparture));
  CHECK(zephlin_device_present(d) == 0);
  CHECK(present_count() == 0);
  /* Still answers from what it stored; the phone itself is gone. */
  CHECK_STR(zephlin_device_name(d), "Field iPhone");
  CHECK_STR(zephlin_device_generation_name(d), "iPhone 6");
  CHECK(zephlin_device_last_event(d) == ZEPHLIN_EVENT_REMOVED);
  /* Reading a name needs only what the library stored, but a rename has to reach the phone, so on
     a departed device it ends in an error. */
  CHECK(zephlin_device_rename(d, "Other") == ZEPHLIN_ERROR_DEVICE);
  /* Releases the keeper's reference only. The recorder still holds its own until recorder_destroy,
     so the handle goes away there, after the library has stopped. */
  zephlin_device_unref(d);

out:
  /* Reached with or without a device. The order matters: first no more callbacks, then the stop,
     then the recorder they wrote to, and the simulated backend last, since the library works over
     it until it has stopped. */
  zephlin_callback_unregister(keep);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* A phone whose connection fails is discarded by the library; a handle kept
 * from its events knows its kind and key and nothing else. */
static void discarded_phone_keeps_a_safe_handle(void) {
  static const int expected[] = {ZEPHLIN_EVENT_CONNECTING, ZEPHLIN_EVENT_CONNECT_ERROR, ZEPHLIN_EVENT_DISCARDED, -1};
  recorder r;
  zephlin_callback* rec;
  ztest_phone* phone;
  zephlin_device* d;
  /* A marker that shows whether a failing call writes its output: the text must still be there
     after ZEPHLIN_ERROR_GONE. It is a literal, so it is never passed to zephlin_free. */
  char* xml = (char*)"untouched";
  zephlin_storage storage;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add("0000discarded", kPhoneDomain);
  /* Set before the phone is attached, so that its one arrival meets the refusal. */
  ztest_phone_refuse_connection(phone);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 3));
  CHECK(events_are(&r, 0, expected));
  /* Takes a reference of the case's own on top of the recorder's, which the unref below gives
     back. */
  d = zephlin_device_ref(device_at(&r, 0));
  if (d) {
    CHECK(zephlin_device_present(d) == 0);
    CHECK(zephlin_device_kind(d) == ZEPHLIN_KIND_MOBILE);
    CHECK_STR(zephlin_device_key(d), "0000discarded");
    /* The phone's scripted values do contain a name, but the connection failed before they could
       be read. The plain getters answer with an empty text or 0, while the calls that return an
       error code say ZEPHLIN_ERROR_GONE. */
    CHECK_STR(zephlin_device_name(d), "");
    CHECK(zephlin_device_ecid(d) == 0);
    CHECK(zephlin_device_values_xml(d, &xml) == ZEPHLIN_ERROR_GONE);
    CHECK(strcmp(xml, "untouched") == 0);
    CHECK(zephlin_device_storage(d, &storage) == ZEPHLIN_ERROR_GONE);
    CHECK(zephlin_device_open_files(d) == ZEPHLIN_ERROR_GONE);
    zephlin_device_unref(d);
  }
  CHECK(present_count() == 0);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* A locked phone waits, and a retry runs its arrival again. A device in DFU
 * mode comes and goes with its own events and its chip identifier. */
static void locked_phone_and_dfu_device(void) {
  static const int locked[] = {ZEPHLIN_EVENT_CONNECTING, ZEPHLIN_EVENT_PAIR_LOCKED, -1};
  static const int dfu[] = {ZEPHLIN_EVENT_DFU_CONNECTED, ZEPHLIN_EVENT_DFU_DISCONNECTED, -1};
  recorder r;
  zephlin_callback* rec;
  ztest_phone* phone;
  ztest_recovery* recovery;
  zephlin_device *d, *dfu_device;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add("9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b", kLockedDomain);
  ztest_phone_lock(phone);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 2));
  CHECK(events_are(&r, 0, locked));
  d = device_at(&r, 1);
  /* PAIR_LOCKED is not a departure: the phone stays listed as present while it waits, which is
     what makes the retry possible. */
  CHECK(zephlin_device_present(d) == 1);
  CHECK(zephlin_device_retry(d) == ZEPHLIN_OK);
  CHECK(wait_count(&r, 4));
  /* The retry sends the same two events again, at indexes 2 and 3, and for the same handle: the
     phone is not announced as a new device. */
  CHECK(device_at(&r, 3) == d && events_are(&r, 2, locked));

  pthread_mutex_lock(&r.mutex);
  /* Restarts the numbering so that the DFU events are compared from 0. It is done under the mutex,
     as on_event uses the count on another thread, and after both expected events of the retry have
     come, so none of the phone's is mixed in. */
  r.count = 0;
  r.prefix = ""; /* recovery and DFU devices have an empty key: every one passes */
  pthread_mutex_unlock(&r.mutex);
  recovery = ztest_dfu_add(0x1A2B3C4D5E6FULL);
  CHECK(wait_count(&r, 1));
  dfu_device = zephlin_device_ref(device_at(&r, 0));
  CHECK(zephlin_device_kind(dfu_device) == ZEPHLIN_KIND_DFU);
  /* The identifier needs 45 bits, so a value cut to 32 bits anywhere on the way would fail this
     check. */
  CHECK(zephlin_device_ecid(dfu_device) == 0x1A2B3C4D5E6FULL);
  CHECK_STR(zephlin_device_key(dfu_device), "");
  CHECK(zephlin_device_rename(dfu_device, "x") == ZEPHLIN_ERROR_NOT_SUPPORTED);
  ztest_recovery_remove(recovery);
  CHECK(wait_count(&r, 2));
  CHECK(events_are(&r, 0, dfu));
  CHECK(zephlin_device_present(dfu_device) == 0);
  CHECK(zephlin_device_ecid(dfu_device) == 0x1A2B3C4D5E6FULL); /* the handle of a device gone answers 0 */
  zephlin_device_unref(dfu_device);

  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  /* Stopping ends the presence of the waiting phone too. */
  CHECK(present_count() == 0);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* A callback that unregisters itself is not called again; the others keep
 * hearing every event. */
typedef struct {
  /* Filled in by the registration itself. The library is started only afterwards, so the callback
     finds its handle here at the first event. */
  zephlin_callback* self;
  int calls;
} once;

/* Removes its own registration from within the call, which has to work without a deadlock and
   without disturbing the delivery to the other callbacks. */
static void unregister_self(zephlin_event event, zephlin_device* device, void* user_data) {
  once* o = user_data;
  (void)event;
  (void)device;
  ++o->calls;
  zephlin_callback_unregister(o->self);
}

static void unregister_inside_callback(void) {
  recorder r;
  once o = {NULL, 0};
  zephlin_callback* rec;
  ztest_phone* phone;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add(kPhoneUdid, kPhoneDomain);
  CHECK(zephlin_callback_register(unregister_self, &o, &o.self) == ZEPHLIN_OK);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 4));
  CHECK(events_are(&r, 0, kArrival));
  /* Read after the recorder has all four arrival events. Had the registration outlived the first
     one, the three that followed would have raised the count. */
  CHECK(o.calls == 1);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* The file service, the file helpers and the sync lock of a phone. */
static void file_helpers_and_sync_lock(void) {
  recorder r;
  zephlin_callback* rec;
  ztest_phone* phone;
  zephlin_device* d;
  char* data = NULL;
  size_t size = 0;
  uint64_t file_size = 0;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add(kPhoneUdid, kPhoneDomain);
  /* The text is 11 bytes long, the size that the checks below expect from both the size query and
     the read. */
  ztest_phone_add_file(phone, "/iTunes_Control/iTunes/notes.txt", "tide tables");
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 4));
  d = device_at(&r, 3);

  /* These two checks must come before zephlin_device_open_files: they show that file calls and the
     sync lock need the file connection and do not open one by themselves. */
  CHECK(zephlin_device_file_exists(d, "/iTunes_Control") == ZEPHLIN_ERROR_NO_CONNECTION);
  CHECK(zephlin_device_begin_sync(d) == ZEPHLIN_ERROR_NO_CONNECTION);
  CHECK(zephlin_device_open_files(d) == ZEPHLIN_OK);
  CHECK(zephlin_device_open_files(d) == ZEPHLIN_OK); /* keeps the one connection */
  CHECK(zephlin_device_file_exists(d, "/iTunes_Control/iTunes/notes.txt") == ZEPHLIN_OK);
  CHECK(zephlin_device_file_exists(d, "/nothing") == ZEPHLIN_ERROR_NOT_FOUND);
  CHECK(zephlin_device_dir_exists(d, "/iTunes_Control/iTunes") == ZEPHLIN_OK);
  /* A path that exists but is a file is not a directory, and gets the same answer as a path that
     does not exist. */
  CHECK(zephlin_device_dir_exists(d, "/iTunes_Control/iTunes/notes.txt") == ZEPHLIN_ERROR_NOT_FOUND);
  CHECK(zephlin_device_file_size(d, "/iTunes_Control/iTunes/notes.txt", &file_size) == ZEPHLIN_OK &&
        file_size == 11);
  CHECK(zephlin_device_file_size(d, "/nothing", &file_size) == ZEPHLIN_ERROR_NOT_FOUND);
  CHECK(zephlin_device_read_file(d, "/iTunes_Control/iTunes/notes.txt", &data, &size) == ZEPHLIN_OK && size == 11);
  /* The data is compared as a C string although its size is 11, so the library has to put a NUL
     after the bytes without counting it. */
  if (data) CHECK_STR(data, "tide tables");
  zephlin_free(data);
  CHECK(zephlin_device_read_file(d, "/nothing", &data, &size) == ZEPHLIN_ERROR_NOT_FOUND);
  CHECK(zephlin_device_mkdir(d, "/Photos") == ZEPHLIN_OK && ztest_phone_file_exists(phone, "/Photos"));
  CHECK(zephlin_device_rename_file(d, "/Photos", "/Pictures") == ZEPHLIN_OK);
  /* Looks at both names, on the simulated phone itself: a copy that left the old folder in place
     would fail. */
  CHECK(ztest_phone_file_exists(phone, "/Pictures") && !ztest_phone_file_exists(phone, "/Photos"));
  CHECK(zephlin_device_begin_sync(d) == ZEPHLIN_OK);
  /* Asks the phone's side whether the lock file is held, so the check does not rest on the
     library's own answer. The same question after zephlin_device_end_sync must give 0. */
  CHECK(ztest_phone_locked_by_us(phone, "/com.apple.itunes.lock_sync") == 1);
  CHECK(zephlin_device_end_sync(d) == ZEPHLIN_OK);
  CHECK(ztest_phone_locked_by_us(phone, "/com.apple.itunes.lock_sync") == 0);
  /* Left open: closed with the device object at zephlin_stop. */

  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* The settings of a phone: its name, backup encryption, contact sync, and
 * its iTunes domain asked of it now. */
static void phone_settings(void) {
  recorder r;
  zephlin_callback* rec;
  ztest_phone* phone;
  zephlin_device* d;
  /* Neither 0 nor 1, so a call that reports success without writing its output fails the check. */
  int encrypted = -1, tethered = -1, icloud = -1;
  char* xml = NULL;

  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add(kPhoneUdid, kPhoneDomain);
  /* The domains are set before the phone is attached, so that they are in place whenever the
     library asks for them. */
  ztest_phone_domain(phone, "com.apple.mobile.backup",
                     "<plist version=\"1.0\"><dict><key>WillEncrypt</key><true/></dict></plist>");
  ztest_phone_domain(phone, "com.apple.mobile.tethered_sync",
                     "<plist version=\"1.0\"><dict><key>Contacts</key><dict><key>DisableTethered</key>"
                     "<integer>1</integer></dict></dict></plist>");
  ztest_phone_domain(phone, "com.apple.mobile.data_sync",
                     "<plist version=\"1.0\"><dict><key>Contacts</key><dict><key>Sources</key><array>"
                     "<string>iCloud</string></array></dict></dict></plist>");
  ztest_phone_domain(phone, "com.apple.mobile.iTunes",
                     "<plist version=\"1.0\"><dict><key>MinITunesVersion</key><string>10.5</string></dict></plist>");
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 4));
  d = device_at(&r, 3);

  CHECK(zephlin_device_rename(d, "Renamed iPhone") == ZEPHLIN_OK);
  /* The new name is on the phone at once, but the library goes on answering with the stored one
     until zephlin_device_reload reads the phone's values again. */
  CHECK_STR(ztest_phone_value(phone, "DeviceName"), "Renamed iPhone");
  CHECK_STR(zephlin_device_name(d), "Field iPhone"); /* until reloaded */
  CHECK(zephlin_device_reload(d) == ZEPHLIN_OK);
  CHECK_STR(zephlin_device_name(d), "Renamed iPhone");
  CHECK(zephlin_device_backup_encrypted(d, &encrypted) == ZEPHLIN_OK && encrypted == 1);
  /* The tethered output follows the phone's DisableTethered value, so 1 means that contact sync
     over the cable is turned off. The other output is 1 because the scripted Sources list names
     iCloud. */
  CHECK(zephlin_device_contact_sync(d, &tethered, &icloud) == ZEPHLIN_OK && tethered == 1 && icloud == 1);
  CHECK(zephlin_device_enable_tethered_contact_sync(d) == ZEPHLIN_OK);
  /* Enabling has changed the first output from 1 to 0. The second pointer may be null when only
     one answer is wanted, unlike the single output of zephlin_device_backup_encrypted, which is
     refused when null. */
  CHECK(zephlin_device_contact_sync(d, &tethered, NULL) == ZEPHLIN_OK && tethered == 0);
  CHECK(zephlin_device_enable_tethered_contact_sync(d) == ZEPHLIN_ERROR_NOT_FOUND); /* not turned off any more */
  CHECK(zephlin_device_itunes_xml(d, &xml) == ZEPHLIN_OK && xml && strstr(xml, "<string>10.5</string>"));
  zephlin_free(xml);
  CHECK(zephlin_device_backup_encrypted(d, NULL) == ZEPHLIN_ERROR_INVALID_ARGUMENT);

  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
}

/* A disk-mode iPod found by the scanner, described on arrival from its
 * SysInfoExtended, kept past its ejection. */
static void disk_volume_described_on_arrival(void) {
  /* A disk has no connecting or pairing step, so its arrival is two events where a phone's is
     four, and its removal two where a phone's is three. */
  static const int arrival[] = {ZEPHLIN_EVENT_ARRIVING, ZEPHLIN_EVENT_CONNECTED, -1};
  static const int removal[] = {ZEPHLIN_EVENT_REMOVING, ZEPHLIN_EVENT_REMOVED, -1};
  recorder r;
  zephlin_callback* rec;
  zephlin_device* d;
  const char* volume;
  zephlin_artwork_format* formats = NULL;
  size_t count = 0;
  uint64_t family = 0;
  char *audio = NULL, *video = NULL;

  recorder_init(&r);
  ztest_install();
  volume = ztest_volume_with("sysinfo/classic_6g.SysInfoExtended.plist");
  CHECK(volume != NULL);
  if (!volume) return;
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  /* With ZEPHLIN_DESCRIBE_DISKS the description has to be complete by the CONNECTED event: the
     checks after the wait read the serial number and generation without asking for a description
     first. */
  CHECK(zephlin_start(ZEPHLIN_DETECT_DISK | ZEPHLIN_DESCRIBE_DISKS) == ZEPHLIN_OK);
  ztest_volumes_set(volume);
  CHECK(wait_count(&r, 2));
  CHECK(events_are(&r, 0, arrival));
  d = zephlin_device_ref(device_at(&r, 1));
  CHECK(zephlin_device_kind(d) == ZEPHLIN_KIND_DISK);
  CHECK_STR(zephlin_device_key(d), volume);
  CHECK_STR(zephlin_device_description_source(d), "SysInfoExtended");
  CHECK(strlen(zephlin_device_serial_number(d)) > 0);
  CHECK(zephlin_device_generation(d) > 0);
  CHECK(strlen(zephlin_device_generation_name(d)) > 0);
  /* Retrying an arrival and opening the file service belong to mobile devices. A disk answers that
     they are not supported, which differs from a phone's answer of no connection. */
  CHECK(zephlin_device_retry(d) == ZEPHLIN_ERROR_NOT_SUPPORTED);
  CHECK(zephlin_device_open_files(d) == ZEPHLIN_ERROR_NOT_SUPPORTED);
  CHECK((zephlin_device_media_kinds(d) & (1u << 12)) == 0); /* kind 12: mobile devices only */
  CHECK(zephlin_device_artwork_formats(d, ZEPHLIN_ARTWORK_COVER, &formats, &count) == ZEPHLIN_OK && count > 0);
  if (count > 0) CHECK(formats[0].width > 0 && formats[0].height > 0);
  zephlin_free(formats);
  CHECK(zephlin_device_codecs(d, &family, &audio, &video) == ZEPHLIN_OK);
  CHECK(audio && strstr(audio, "<key>MP3</key>"));
  zephlin_free(audio);
  zephlin_free(video);

  /* An empty list of volumes is how the ejection looks to the scanner. Two more events bring the
     total to 4, and they are compared from index 2. */
  ztest_volumes_set(NULL);
  CHECK(wait_count(&r, 4));
  CHECK(events_are(&r, 2, removal));
  CHECK(zephlin_device_present(d) == 0);
  /* The volume can no longer be read here, so the text comes from what was stored on arrival. */
  CHECK(strlen(zephlin_device_serial_number(d)) > 0);
  zephlin_device_unref(d);

  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
  ztest_temp_free();
}

/* How many times zephlin_volumes_not_utf8 lists `path`. */
static int not_utf8_listings(const char* path) {
  char** paths = NULL;
  size_t count = 0, i;
  int found = 0;
  /* Returns -1 on an error, a number that neither the comparison with 1 nor the one with 0
     accepts, so a failed call cannot pass for an empty list. */
  if (zephlin_volumes_not_utf8(&paths, &count) != ZEPHLIN_OK) return -1;
  /* Counts every match and does not stop at the first, so a path listed twice gives 2 and fails
     the comparison with 1. */
  for (i = 0; i < count; ++i) found += strcmp(paths[i], path) == 0;
  /* An empty answer must come with a null array and a filled one with an array. Any other pairing
     is reported as an error too. */
  if ((count == 0) != (paths == NULL)) found = -1;
  zephlin_volumes_not_utf8_free(paths);
  return found;
}

/* A real loop-mounted iPod volume under /run/media, through the system's
 * mount table; this program hears only its own volume. */
static void loop_mounted_volume(void) {
  static const int arrival[] = {ZEPHLIN_EVENT_ARRIVING, ZEPHLIN_EVENT_CONNECTED, -1};
  char folder[128], mount_point[160], odd_point[160], odd_link[160];
  char* fixture = ztest_data("sysinfo/nano_7g.SysInfoExtended.plist");
  const char* why = "";
  ztest_mount* mount;
  recorder r;
  zephlin_callback* rec;
  zephlin_description* description = NULL;
  zephlin_description_attempt attempt;
  zephlin_device* d;

  CHECK(fixture != NULL);
  if (!fixture) return;
  /* The process number keeps runs at the same time apart. The folder also serves as the recorder's
     prefix, because the scanner reads the machine's real mount table, where other volumes may come
     and go. */
  snprintf(folder, sizeof folder, "/run/media/zephlin-ctest-%ld", (long)getpid());
  snprintf(mount_point, sizeof mount_point, "%s/NANO", folder);
  recorder_init(&r);
  r.prefix = folder;
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_DISK | ZEPHLIN_NO_DESCRIBE_DISKS) == ZEPHLIN_OK);
  mount = ztest_mount_ipod(mount_point, fixture, &why);
  /* Where no loop mount can be made, the case is skipped and not failed. The teardown below runs
     either way, and why then holds the reason. */
  if (!mount) {
    printf("  skipped: %s\n", why);
  } else {
    CHECK(wait_count(&r, 2));
    CHECK(events_are(&r, 0, arrival));
    d = device_at(&r, 1);
    /* Not described on arrival (ZEPHLIN_NO_DESCRIBE_DISKS): the host asks. */
    CHECK_STR(zephlin_device_serial_number(d), "");
    /* The call both returns a description of its own and fills in the device: the serial number,
       empty just before, equals the description's value afterwards. */
    CHECK(zephlin_device_describe(d, ZEPHLIN_DESCRIPTION_NO_SCSI, &description) == ZEPHLIN_OK);
    CHECK(zephlin_description_found(description));
    CHECK_STR(zephlin_description_sources(description), "SysInfoExtended");
    CHECK_STR(zephlin_description_mount_point(description), mount_point);
    CHECK(zephlin_description_attempt_count(description) == 3);
    CHECK(zephlin_description_get_attempt(description, 1, &attempt) == ZEPHLIN_OK &&
          attempt.source == ZEPHLIN_SOURCE_SYSINFO && attempt.status == 1 /* missing */);
    /* Three attempts are numbered 0 to 2, so 3 is the first index out of range. */
    CHECK(zephlin_description_get_attempt(description, 3, &attempt) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
    CHECK(zephlin_description_value(description, "SerialNumber") != NULL);
    CHECK_STR(zephlin_device_serial_number(d), zephlin_description_value(description, "SerialNumber"));
    CHECK(zephlin_device_generation(d) > 0);
    CHECK(strlen(zephlin_device_file_system(d)) > 0); /* the type of the mount */
    zephlin_description_free(description);
    ztest_mount_free(mount);
    CHECK(wait_count(&r, 4));
    /* The same volume at a path that is not UTF-8, which the library does
     * not announce: listed for the host to tell, and no more once it is
     * unmounted. */
    /* mount(8) takes its arguments as text; it mounts where a link with a
     * plain name points, so the mount table holds the raw bytes. */
    snprintf(odd_point, sizeof odd_point, "%s/N\xff" "O", folder);
    /* The link has a plain name and lives beside the odd folder. The library is then asked for the
       path the link points to, since that is what the mount table holds. */
    snprintf(odd_link, sizeof odd_link, "%s/odd-link", folder);
    CHECK(mkdir(odd_point, 0755) == 0 && symlink(odd_point, odd_link) == 0);
    mount = ztest_mount_ipod(odd_link, fixture, &why);
    CHECK(mount != NULL);
    if (mount) {
      CHECK(not_utf8_listings(odd_point) == 1);
      /* The same fixture was mounted here a moment ago under a valid path, and must not appear in
         this list. */
      CHECK(not_utf8_listings(mount_point) == 0);
      ztest_mount_free(mount);
      CHECK(not_utf8_listings(odd_point) == 0);
    }
    /* The link and the odd folder go first, since the rmdir of the folder around them works only
       once it is empty. */
    unlink(odd_link);
    rmdir(odd_point);
  }
  CHECK(zephlin_volumes_not_utf8(NULL, NULL) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  rmdir(folder);
  free(fixture);
  recorder_destroy(&r);
}

/* The offline lookups, texts and the log. */
/* Lines come from every thread of the library. */
typedef struct {
  /* Guards both counters, in on_log and in log_removed. */
  pthread_mutex_t mutex;
  int lines;
  /* Lines with the tag "zephlin" that speak of a removed device. One departure is expected to give
     exactly one. */
  int removed;
} log_seen;

static void on_log(const char* tag, int level, const char* message, void* user_data) {
  log_seen* seen = user_data;
  (void)level;
  pthread_mutex_lock(&seen->mutex);
  ++seen->lines;
  if (strcmp(tag, "zephlin") == 0 && strstr(message, "device is removed")) ++seen->removed;
  pthread_mutex_unlock(&seen->mutex);
}

/* Both counts are read under one lock, so they belong to the same moment. A caller interested in
   the removals alone passes a null lines. */
static int log_removed(log_seen* seen, int* lines) {
  int removed;
  pthread_mutex_lock(&seen->mutex);
  removed = seen->removed;
  if (lines) *lines = seen->lines;
  pthread_mutex_unlock(&seen->mutex);
  return removed;
}

static void lookups_texts_and_log(void) {
  /* The generation is compared only for a successful lookup. "mb147" shows that the case of the
     letters does not matter, and "8513" that a model can be known and still have generation 0, so
     0 must not be taken for "not found". */
  static const struct {
    int kind; /* 0 model, 1 serial, 2 product type */
    const char* text;
    zephlin_error result;
    int generation;
  } cases[] = {
      {0, "MB147", ZEPHLIN_OK, 19},     {0, "mb147", ZEPHLIN_OK, 19},  {0, "8513", ZEPHLIN_OK, 0},
      {0, "ZZ999", ZEPHLIN_ERROR_NOT_FOUND, 0}, {0, "", ZEPHLIN_ERROR_NOT_FOUND, 0},
      {1, "XY", ZEPHLIN_ERROR_NOT_FOUND, 0},
      {2, "iPhone7,2", ZEPHLIN_OK, 52}, {2, "Watch1,1", ZEPHLIN_ERROR_NOT_FOUND, 0},
  };
  size_t i;
  int e;
  log_seen seen;
  int lines = 0;
  recorder r;
  zephlin_callback* rec;
  ztest_phone* phone;

  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* A marker that is no generation. It must still be there after a failed lookup, which shows
       that the output is written on success only. */
    int generation = -7;
    zephlin_error result = cases[i].kind == 0   ? zephlin_lookup_model_number(cases[i].text, &generation)
                           : cases[i].kind == 1 ? zephlin_lookup_serial_number(cases[i].text, &generation)
                                                : zephlin_lookup_product_type(cases[i].text, &generation);
    if (result != cases[i].result || (result == ZEPHLIN_OK && generation != cases[i].generation)) {
      fprintf(stderr, "  lookup of '%s' gave %d, generation %d\n", cases[i].text, result, generation);
      ++g_failures;
    }
    if (result != ZEPHLIN_OK) CHECK(generation == -7);
  }
  {
    /* A serial number stands for the model its last three characters name. */
    int by_serial = -7, by_model = -8;
    /* The two variables start at different values, -7 and -8, so they cannot compare equal just
       because neither call wrote anything. */
    CHECK(zephlin_lookup_serial_number("4H8331XYTDU", &by_serial) == ZEPHLIN_OK);
    CHECK(zephlin_lookup_model_number("MA079", &by_model) == ZEPHLIN_OK);
    CHECK(by_serial == by_model && by_model > 0);
  }
  CHECK(zephlin_lookup_model_number(NULL, &e) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
  CHECK_STR(zephlin_generation_name(19), "iPod classic");
  /* A number without a generation gives an empty text and not NULL, so a host can print the result
     as it is. */
  CHECK_STR(zephlin_generation_name(65), "");
  /* Has to be changed together with the library's version. */
  CHECK_STR(zephlin_version(), "1.0.9");
  CHECK_STR(zephlin_event_name(ZEPHLIN_EVENT_PAIR_FAILED_V7), "PAIR_FAILED_V7");
  CHECK_STR(zephlin_event_name(17), "UNKNOWN");
  /* The codes run downwards from ZEPHLIN_OK in steps of one, and each must have a text of its own.
     A code added below ZEPHLIN_ERROR_UNAVAILABLE is reached only when this bound moves with it. */
  for (e = ZEPHLIN_OK; e >= ZEPHLIN_ERROR_UNAVAILABLE; --e) CHECK(strcmp(zephlin_strerror((zephlin_error)e), "unknown error") != 0);
  CHECK_STR(zephlin_strerror((zephlin_error)-100), "unknown error");

  /* The log reaches the host's callback, and nothing after it is removed. */
  pthread_mutex_init(&seen.mutex, NULL);
  /* The counters and the mutex are ready before the callback is installed, since a line may come
     from any thread from then on. */
  seen.lines = seen.removed = 0;
  recorder_init(&r);
  ztest_install();
  phone = ztest_phone_add(kPhoneUdid, kPhoneDomain);
  zephlin_set_log_callback(on_log, &seen);
  /* The log's highest level, so no line is held back by the threshold. */
  zephlin_set_log_threshold(2);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_MOBILE) == ZEPHLIN_OK);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 4));
  ztest_phone_detach(phone);
  CHECK(wait_count(&r, 7));
  CHECK(log_removed(&seen, &lines) == 1 && lines > 0);
  /* From here the phone comes and goes a second time, unheard. The waits for 7 + 4 = 11 and 11 + 3
     = 14 events make sure that the second departure really took place before the count of removals
     is checked to be still 1. */
  zephlin_set_log_callback(NULL, NULL);
  zephlin_set_log_threshold(0);
  ztest_phone_attach(phone);
  CHECK(wait_count(&r, 11));
  ztest_phone_detach(phone);
  CHECK(wait_count(&r, 14));
  CHECK(log_removed(&seen, NULL) == 1);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  recorder_destroy(&r);
  ztest_uninstall();
  pthread_mutex_destroy(&seen.mutex);
}

/* The demo scene, loaded from its module beside the library, plays through
 * the same paths as real devices. */
static void narrate(const char* move, void* user_data) {
  /* The case's own counter, handed through zephlin_demo_play. The first play is expected to
     announce four moves, each with a text that is not empty. */
  int* moves = user_data;
  ++*moves;
  CHECK(move && strlen(move) > 0);
}

static void demo_scene_plays(void) {
  recorder r;
  zephlin_callback* rec;
  zephlin_demo* demo = NULL;
  zephlin_device** list = NULL;
  size_t count = 0, i;
  int moves = 0, disks = 0, dfus = 0;

  CHECK(zephlin_demo_open(NULL) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
  CHECK(zephlin_demo_open(&demo) == ZEPHLIN_OK);
  /* Leaves before the recorder is set up and anything is registered, so there is nothing to undo. */
  if (!demo) return;
  recorder_init(&r);
  CHECK(zephlin_callback_register(on_event, &r, &rec) == ZEPHLIN_OK);
  CHECK(zephlin_start(ZEPHLIN_DETECT_ALL | ZEPHLIN_DESCRIBE_DISKS) == ZEPHLIN_OK);
  CHECK(zephlin_demo_play(demo, 0, 0, narrate, &moves) == ZEPHLIN_OK);
  CHECK(moves == 4);
  /* The list is kept through the second play and freed only after the stop, because the name of
     its first device is read once the scene's devices have left. */
  CHECK(zephlin_devices(&list, &count) == ZEPHLIN_OK && count == 4);
  for (i = 0; i < count; ++i) {
    if (zephlin_device_kind(list[i]) == ZEPHLIN_KIND_DISK) {
      ++disks;
      CHECK_STR(zephlin_device_key(list[i]), zephlin_demo_ipod_volume(demo));
      CHECK_STR(zephlin_device_description_source(list[i]), "SysInfoExtended+SysInfo");
      CHECK_STR(zephlin_device_generation_name(list[i]), zephlin_generation_name(zephlin_device_generation(list[i])));
    }
    if (zephlin_device_kind(list[i]) == ZEPHLIN_KIND_DFU) ++dfus;
  }
  CHECK(disks == 1 && dfus == 1);
  /* Played with 1, the scene takes its devices away again, after which nothing may be listed as
     present. It also shows that the narrating callback may be left out. */
  CHECK(zephlin_demo_play(demo, 1, 0, NULL, NULL) == ZEPHLIN_OK);
  CHECK(present_count() == 0);
  /* A device kept from the arrivals outlives the scene. */
  CHECK(count == 0 || strlen(zephlin_device_name(list[0])) > 0);
  zephlin_callback_unregister(rec);
  CHECK(zephlin_stop() == ZEPHLIN_OK);
  zephlin_device_list_free(list, count);
  recorder_destroy(&r);
  zephlin_demo_close(demo);
}

/* iPods plugged in but not mounted, read from a canned sysfs tree bound
 * over /sys in a mount namespace of this program's own (run again there):
 * an iPod classic with nothing mounted, an iPod nano whose partition is
 * mounted (a tmpfs stands for its file system) and another vendor's USB
 * disk. Device numbers far from the machine's own disks. */
#define MAX_CHANGES 16

/* The counterpart of recorder for unmounted iPods. It copies the disk's path and the number of
   partitions, so the checks made later do not need the entry the callback was given. */
typedef struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int count;
  zephlin_unmounted_change changes[MAX_CHANGES];
  char disks[MAX_CHANGES][32];
  size_t partitions[MAX_CHANGES];
  zephlin_unmounted_ipod_callback* self; /* unregistered at its first call, when set */
} change_log;

static void on_unmounted(zephlin_unmounted_change change, const zephlin_unmounted_ipod* ipod, void* user_data) {
  change_log* log = user_data;
  pthread_mutex_lock(&log->mutex);
  /* Changes beyond the sixteenth are not stored, but the callback still runs the rest of its
     steps. The count goes up only after all three fields of the entry are written. */
  if (log->count < MAX_CHANGES) {
    log->changes[log->count] = change;
    snprintf(log->disks[log->count], sizeof log->disks[0], "%s", ipod->disk);
    log->partitions[log->count] = ipod->partition_count;
    ++log->count;
  }
  /* The rules of an event callback: no stop inside. */
  CHECK(zephlin_stop() == ZEPHLIN_ERROR_IN_CALLBACK);
  if (log->self) zephlin_unmounted_ipod_callback_unregister(log->self);
  pthread_cond_broadcast(&log->changed);
  pthread_mutex_unlock(&log->mutex);
}

/* Clears self, so a log stays registered unless the address of self is what the registration call
   fills in. */
static void change_log_init(change_log* log) {
  memset(log, 0, sizeof *log);
  pthread_mutex_init(&log->mutex, NULL);
  pthread_cond_init(&log->changed, NULL);
}

static void change_log_destroy(change_log* log) {
  pthread_mutex_destroy(&log->mutex);
  pthread_cond_destroy(&log->changed);
}

/* Waits until `count` changes are logged; 0 on timeout (30 s). */
static int wait_changes(change_log* log, int count) {
  struct timespec deadline;
  int reached;
  /* One absolute deadline for the whole wait, as in wait_count. */
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 30;
  pthread_mutex_lock(&log->mutex);
  while (log->count < count)
    if (pthread_cond_timedwait(&log->changed, &log->mutex, &deadline) != 0) break;
  reached = log->count >= count;
  pthread_mutex_unlock(&log->mutex);
  if (!reached) fprintf(stderr, "  timed out waiting for %d changes (have %d)\n", count, log->count);
  return reached;
}

/* Whether the log has `change` of `disk` with `partitions` partitions among
 * the changes from `from` on. */
static int has_change(change_log* log, int from, zephlin_unmounted_change change, const char* disk,
                      size_t partitions) {
  int i, found = 0;
  pthread_mutex_lock(&log->mutex);
  /* Looks for the change anywhere from that index on, unlike events_are, because two changes found
     in one pass may be reported in either order. */
  for (i = from; i < log->count; ++i)
    found |= log->changes[i] == change && strcmp(log->disks[i], disk) == 0 && log->partitions[i] == partitions;
  pthread_mutex_unlock(&log->mutex);
  if (!found) fprintf(stderr, "  no change %d of %s after %d\n", (int)change, disk, from);
  return found;
}

static int ends_with(const char* text, const char* end) {
  const size_t n = strlen(text), m = strlen(end);
  /* The lengths are compared first, as a shorter text would put the start of the comparison before
     its beginning. For "/dev/sdn" and "sdn" the lengths are 8 and 3, so the comparison starts at
     index 5. */
  return n >= m && strcmp(text + n - m, end) == 0;
}

static void unmounted_ipods_in_namespace(void) {
  ztest_sysfs* tree = ztest_sysfs_new();
  const char* why = "";
  const char *nano_fs, *spare_fs;
  zephlin_unmounted_ipod* ipods = NULL;
  size_t count = 0;
  change_log log, once;
  zephlin_unmounted_ipod_callback* registration = NULL;

  ztest_sysfs_usb_disk(tree, "1-1", "05ac", "1261", "sdn", 208, 2, "000A27001B2C3D4E");
  ztest_sysfs_usb_disk(tree, "1-2", "05ac", "1263", "sdo", 224, 1, NULL);
  ztest_sysfs_usb_disk(tree, "1-3", "0781", "5567", "sdp", 240, 1, NULL);
  nano_fs = ztest_sysfs_tmpfs(tree, "nano");
  spare_fs = ztest_sysfs_tmpfs(tree, "spare");
  /* Gives the nano's partition the device number of a mounted tmpfs, which makes it look mounted
     without a real file system on a real disk. */
  CHECK(nano_fs && spare_fs && ztest_sysfs_devno_of(tree, "sdo1", nano_fs));
  /* A failure and not a skip: this function runs in the process started again for it, and an
     environment that does not allow that was already skipped by unmounted_ipods_in_canned_sysfs. */
  if (!nano_fs || !spare_fs || !ztest_sysfs_bind(tree, &why)) {
    fprintf(stderr, "  the canned /sys could not be set up: %s\n", why);
    ++g_failures;
    return;
  }

  CHECK(zephlin_unmounted_ipods(NULL, &count) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
  /* Only one of the three disks qualifies: the nano has a mounted partition and the third disk is
     not an iPod. */
  CHECK(zephlin_unmounted_ipods(&ipods, &count) == ZEPHLIN_OK && count == 1);
  if (count == 1) {
    CHECK_STR(ipods[0].disk, "/dev/sdn");
    CHECK(ipods[0].partition_count == 2);
    if (ipods[0].partition_count == 2) {
      CHECK_STR(ipods[0].partitions[0], "/dev/sdn1");
      CHECK_STR(ipods[0].partitions[1], "/dev/sdn2");
    }
    CHECK(ipods[0].product_id == 0x1261);
    CHECK_STR(ipods[0].serial_number, "000A27001B2C3D4E");
    CHECK_STR(ipods[0].product_name, "iPod");
    /* Only the end is compared, so whatever path leads to the canned tree does not matter. */
    CHECK(ends_with(ipods[0].usb_device, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"));
  }
  zephlin_unmounted_ipods_free(ipods);

  change_log_init(&log);
  change_log_init(&once);
  CHECK(zephlin_unmounted_ipod_callback_register(NULL, &log, &registration) == ZEPHLIN_ERROR_INVALID_ARGUMENT);
  CHECK(zephlin_unmounted_ipod_callback_register(on_unmounted, &log, &registration) == ZEPHLIN_OK);
  /* First what is unmounted now. */
  CHECK(wait_changes(&log, 1) && has_change(&log, 0, ZEPHLIN_UNMOUNTED_APPEARED, "/dev/sdn", 2));
  /* The classic's partition mounted and the nano's unmounted: one pass
   * hears both. */
  CHECK(ztest_sysfs_devno_of(tree, "sdn2", spare_fs));
  /* The classic's device number was changed just before, so the pass that follows this unmount
     finds both differences. One mounted partition of its two is enough for the classic to leave
     the list. */
  CHECK(ztest_unmount(nano_fs));
  /* The one change from the registration and the two made here. */
  CHECK(wait_changes(&log, 3));
  CHECK(has_change(&log, 1, ZEPHLIN_UNMOUNTED_LEFT, "/dev/sdn", 2));
  CHECK(has_change(&log, 1, ZEPHLIN_UNMOUNTED_APPEARED, "/dev/sdo", 1));

  /* A callback that unregisters itself at its first call (the nano, now
   * unmounted) hears nothing after it. */
  CHECK(zephlin_unmounted_ipod_callback_register(on_unmounted, &once, &once.self) == ZEPHLIN_OK);
  CHECK(wait_changes(&once, 1) && has_change(&once, 0, ZEPHLIN_UNMOUNTED_APPEARED, "/dev/sdo", 1));
  CHECK(ztest_unmount(spare_fs));
  /* The classic is unmounted again and comes back as the fourth change. It is also the event that
     a still registered second callback would have heard, so the count of once is checked after it. */
  CHECK(wait_changes(&log, 4) && has_change(&log, 3, ZEPHLIN_UNMOUNTED_APPEARED, "/dev/sdn", 2));
  zephlin_unmounted_ipod_callback_unregister(registration);
  CHECK(once.count == 1);

  change_log_destroy(&log);
  change_log_destroy(&once);
  /* Takes the canned tree off /sys before the tree itself is freed. */
  CHECK(ztest_unmount("/sys"));
  ztest_sysfs_free(tree);
}

static void unmounted_ipods_in_canned_sysfs(void) {
  const char* why = "";
  /* A negative status means that the program could not be run again in a namespace. Otherwise it
     is the exit status of that run, which counts failures of its own, so the status is the only
     way they reach this process. */
  const int status = ztest_rerun_in_mount_namespace("--unmounted-ipods", &why);
  if (status < 0)
    printf("  skipped: %s\n", why);
  else
    CHECK(status == 0);
}

int main(int argc, char** argv) {
  static const struct {
    const char* name;
    void (*run)(void);
  } tests[] = {
      {"phone_kept_past_departure", phone_kept_past_departure},
      {"discarded_phone_keeps_a_safe_handle", discarded_phone_keeps_a_safe_handle},
      {"locked_phone_and_dfu_device", locked_phone_and_dfu_device},
      {"unregister_inside_callback", unregister_inside_callback},
      {"file_helpers_and_sync_lock", file_helpers_and_sync_lock},
      {"phone_settings", phone_settings},
      {"disk_volume_described_on_arrival", disk_volume_described_on_arrival},
      {"loop_mounted_volume", loop_mounted_volume},
      {"lookups_texts_and_log", lookups_texts_and_log},
      {"demo_scene_plays", demo_scene_plays},
      {"unmounted_ipods_in_canned_sysfs", unmounted_ipods_in_canned_sysfs},
  };
  size_t i;
  /* The way in for the run inside the mount namespace: that one case and no other, with the result
     handed back as the exit status. */
  if (argc == 2 && strcmp(argv[1], "--unmounted-ipods") == 0) {
    unmounted_ipods_in_namespace();
    return g_failures == 0 ? 0 : 1;
  }
  for (i = 0; i < sizeof tests / sizeof tests[0]; ++i) {
    const int before = g_failures;
    printf("%s\n", tests[i].name);
    /* Standard output may be buffered while the checks write to standard error, so the name is
       pushed out first and stands above the messages of its case, and above those of the process
       it may start. */
    fflush(stdout);
    tests[i].run();
    printf("  %s\n", g_failures == before ? "ok" : "FAILED");
  }
  return g_failures == 0 ? 0 : 1;
}
