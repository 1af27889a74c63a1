/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A complete small host of libzephlin in C99, through <zephlin/zephlin_c.h>
 * only. It prints every event as it comes, keeps each device it saw added
 * and describes those kept at the end (after they left), then stops.
 *
 *   zephlin-c-host                 watch the real devices for 10 seconds, and
 *                                  the iPods plugged in but not mounted
 *   zephlin-c-host --seconds N     ... for N seconds
 *   zephlin-c-host --demo          play the simulated scene of `zephlin watch --demo`
 *   zephlin-c-host --volume PATH   describe the disk-mode iPod mounted at PATH
 *
 * Build: cc -std=c99 main.c $(pkg-config --cflags --libs zephlin-c) -lpthread */
#define _POSIX_C_SOURCE 200809L

#include <zephlin/zephlin_c.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_KEPT 64

/* Callbacks run on the library's threads: what they share is locked. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static zephlin_device* g_kept[MAX_KEPT];
static size_t g_kept_count = 0;

static void on_event(zephlin_event event, zephlin_device* device, void* user_data) {
  const char* key = zephlin_device_key(device);
  (void)user_data;
  pthread_mutex_lock(&g_lock);
  printf("event %-21s %-8s %s\n", zephlin_event_name(event), zephlin_kind_name(zephlin_device_kind(device)),
         key[0] ? key : "-");
  /* The handle is lent for the call: a reference keeps it past the device's departure. */
  if ((event == ZEPHLIN_EVENT_CONNECTED || event == ZEPHLIN_EVENT_DFU_CONNECTED ||
       event == ZEPHLIN_EVENT_RECOVERY_CONNECTED) &&
      g_kept_count < MAX_KEPT)
    g_kept[g_kept_count++] = zephlin_device_ref(device);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

static void narrate(const char* move, void* user_data) {
  (void)user_data;
  pthread_mutex_lock(&g_lock);
  printf("-- %s\n", move);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

static void describe(zephlin_device* d) {
  const char* name = zephlin_device_name(d);
  const char* generation = zephlin_device_generation_name(d);
  zephlin_artwork_format* formats = NULL;
  size_t count = 0;
  if (zephlin_device_artwork_formats(d, ZEPHLIN_ARTWORK_COVER, &formats, &count) != ZEPHLIN_OK) count = 0;
  zephlin_free(formats);
  printf("kept: %s, %s, %s, firmware %s, %zu cover formats, present %d\n", zephlin_kind_name(zephlin_device_kind(d)),
         name[0] ? name : "(no name)", generation[0] ? generation : "generation not identified",
         zephlin_device_firmware(d)[0] ? zephlin_device_firmware(d) : "-", count, zephlin_device_present(d));
}

/* An iPod that is plugged in but not mounted raises no event: it is heard
 * of here, with the partition a host would ask udisks2 to mount. */
static void on_unmounted(zephlin_unmounted_change change, const zephlin_unmounted_ipod* ipod, void* user_data) {
  (void)user_data;
  pthread_mutex_lock(&g_lock);
  printf("%s %s (USB %04x), not mounted; its file system is usually on %s\n",
         change == ZEPHLIN_UNMOUNTED_APPEARED ? "plugged in:" : "gone or mounted:", ipod->disk, ipod->product_id,
         ipod->partition_count ? ipod->partitions[ipod->partition_count - 1] : ipod->disk);
  fflush(stdout);
  pthread_mutex_unlock(&g_lock);
}

static int fail(const char* what, zephlin_error error) {
  fprintf(stderr, "zephlin-c-host: %s: %s\n", what, zephlin_strerror(error));
  return 1;
}

static int describe_volume(const char* path) {
  zephlin_description* description = NULL;
  zephlin_error error = zephlin_read_description(path, ZEPHLIN_DESCRIPTION_NO_SCSI, &description);
  const char* serial;
  if (error != ZEPHLIN_OK) return fail("reading the description", error);
  serial = zephlin_description_value(description, "SerialNumber");
  printf("description of %s: %s, serial number %s\n", zephlin_description_mount_point(description),
         zephlin_description_found(description) ? zephlin_description_sources(description) : "none found",
         serial ? serial : "-");
  zephlin_description_free(description);
  /* The library's own device for the volume, as if the scanner had found it. */
  error = zephlin_start(ZEPHLIN_DESCRIBE_DISKS);
  if (error == ZEPHLIN_OK) error = zephlin_add_volume(path);
  return error == ZEPHLIN_OK ? 0 : fail("adding the volume", error);
}

int main(int argc, char** argv) {
  int demo_wanted = 0, seconds = 10, i, status = 0;
  const char* volume = NULL;
  zephlin_demo* demo = NULL;
  zephlin_callback* callback = NULL;
  zephlin_error error;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--demo") == 0) {
      demo_wanted = 1;
    } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--volume") == 0 && i + 1 < argc) {
      volume = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--demo | --volume PATH | --seconds N]\n", argv[0]);
      return 2;
    }
  }
  printf("libzephlin %s\n", zephlin_version());
  if (demo_wanted && (error = zephlin_demo_open(&demo)) != ZEPHLIN_OK) return fail("the demo scene", error);
  if ((error = zephlin_callback_register(on_event, NULL, &callback)) != ZEPHLIN_OK) return fail("callback", error);

  if (volume) {
    status = describe_volume(volume);
  } else {
    error = zephlin_start(ZEPHLIN_DETECT_ALL | ZEPHLIN_DESCRIBE_DISKS);
    if (error != ZEPHLIN_OK) fprintf(stderr, "zephlin-c-host: detection: %s\n", zephlin_strerror(error));
    if (demo) {
      if ((error = zephlin_demo_play(demo, 0, 0, narrate, NULL)) != ZEPHLIN_OK ||
          (error = zephlin_demo_play(demo, 1, 0, narrate, NULL)) != ZEPHLIN_OK)
        status = fail("the demo scene", error);
    } else {
      struct timespec pause = {0, 0};
      zephlin_unmounted_ipod_callback* unmounted = NULL;
      if ((error = zephlin_unmounted_ipod_callback_register(on_unmounted, NULL, &unmounted)) != ZEPHLIN_OK)
        fprintf(stderr, "zephlin-c-host: iPods not mounted: %s\n", zephlin_strerror(error));
      pause.tv_sec = seconds;
      nanosleep(&pause, NULL);
      zephlin_unmounted_ipod_callback_unregister(unmounted);
    }
  }

  /* No callback runs once zephlin_stop has returned. */
  zephlin_stop();
  zephlin_callback_unregister(callback);
  for (i = 0; (size_t)i < g_kept_count; ++i) {
    describe(g_kept[i]);
    zephlin_device_unref(g_kept[i]);
  }
  /* After the scene's devices are gone: it puts the real platform back. */
  zephlin_demo_close(demo);
  printf("done\n");
  return status;
}
