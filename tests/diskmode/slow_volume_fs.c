/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * A tiny FUSE file system that looks like an iPod's volume and answers the
 * lookup of one name late or not at all, for the scanner's tests:
 *
 *   /iPod_Control/Device/SysInfoExtended   (contents from --sysinfo FILE;
 *                                           absent without it)
 *
 * Usage: slow_volume_fs MOUNTPOINT --hold NAME [--delay-ms N]
 *                       [--sysinfo FILE] [--ready-fd FD]
 *
 * A lookup of NAME is answered after N ms, or with --delay-ms 0 (the
 * default) held without an answer until the process gets SIGUSR1: then
 * every held lookup is answered and later ones are answered at once.
 * SIGTERM unmounts and ends it. Nothing is cached by the kernel (timeouts
 * 0), so every look at the volume reaches this process. Once mounted it
 * writes one byte to FD; it exits with 77 when it cannot mount (the test
 * then skips), with its reason on standard error.
 */
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <fuse_lowlevel.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { ROOT = 1, CONTROL = 2, DEVICE = 3, SYSINFO = 4 };

static const char* g_hold = "";
static long g_delayMs = 0;
static char* g_sysinfo = NULL;
static size_t g_sysinfoSize = 0;

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static int g_released = 0;
static struct held {
  fuse_req_t req;
  fuse_ino_t parent;
  char name[64];
} g_held[256];
static int g_heldCount = 0;
static int g_releasePipe[2] = {-1, -1};

static int attrOf(fuse_ino_t ino, struct stat* st) {
  memset(st, 0, sizeof *st);
  st->st_ino = ino;
  switch (ino) {
    case ROOT:
    case CONTROL:
    case DEVICE:
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    case SYSINFO:
      if (!g_sysinfo) return -1;
      st->st_mode = S_IFREG | 0444;
      st->st_nlink = 1;
      st->st_size = (off_t)g_sysinfoSize;
      return 0;
  }
  return -1;
}

static fuse_ino_t childOf(fuse_ino_t parent, const char* name) {
  if (parent == ROOT && strcmp(name, "iPod_Control") == 0) return CONTROL;
  if (parent == CONTROL && strcmp(name, "Device") == 0) return DEVICE;
  if (parent == DEVICE && strcmp(name, "SysInfoExtended") == 0 && g_sysinfo) return SYSINFO;
  return 0;
}

static void answerLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  struct fuse_entry_param e;
  memset(&e, 0, sizeof e);
  e.ino = childOf(parent, name);
  if (!e.ino || attrOf(e.ino, &e.attr) != 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_entry(req, &e);
}

static void fsLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (strcmp(name, g_hold) == 0) {
    if (g_delayMs > 0) {
      struct timespec t = {g_delayMs / 1000, (g_delayMs % 1000) * 1000000L};
      while (nanosleep(&t, &t) != 0 && errno == EINTR) {
      }
    } else {
      pthread_mutex_lock(&g_mutex);
      if (!g_released && g_heldCount < (int)(sizeof g_held / sizeof g_held[0])) {
        struct held* h = &g_held[g_heldCount++];
        h->req = req;
        h->parent = parent;
        snprintf(h->name, sizeof h->name, "%s", name);
        pthread_mutex_unlock(&g_mutex);
        return; /* no answer until released */
      }
      pthread_mutex_unlock(&g_mutex);
    }
  }
  answerLookup(req, parent, name);
}

static void fsGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)fi;
  struct stat st;
  if (attrOf(ino, &st) != 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_attr(req, &st, 0.0);
}

static void fsOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  if (ino != SYSINFO) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  fi->direct_io = 1;
  fuse_reply_open(req, fi);
}

static void fsRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  if (ino != SYSINFO || off < 0 || (size_t)off >= g_sysinfoSize) {
    fuse_reply_buf(req, NULL, 0);
    return;
  }
  const size_t left = g_sysinfoSize - (size_t)off;
  fuse_reply_buf(req, g_sysinfo + off, size < left ? size : left);
}

static void onRelease(int sig) {
  (void)sig;
  const char byte = 1;
  if (write(g_releasePipe[1], &byte, 1) < 0) {
  }
}

/* Answers every held lookup once SIGUSR1 came. */
static void* releaser(void* arg) {
  (void)arg;
  char byte;
  while (read(g_releasePipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  pthread_mutex_lock(&g_mutex);
  g_released = 1;
  for (int i = 0; i < g_heldCount; ++i) answerLookup(g_held[i].req, g_held[i].parent, g_held[i].name);
  g_heldCount = 0;
  pthread_mutex_unlock(&g_mutex);
  return NULL;
}

static int readWhole(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  size_t cap = 1 << 16;
  g_sysinfo = malloc(cap);
  size_t n;
  while (g_sysinfo && (n = fread(g_sysinfo + g_sysinfoSize, 1, cap - g_sysinfoSize, f)) > 0) {
    g_sysinfoSize += n;
    if (g_sysinfoSize == cap) g_sysinfo = realloc(g_sysinfo, cap *= 2);
  }
  fclose(f);
  return g_sysinfo ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s MOUNTPOINT --hold NAME [--delay-ms N] [--sysinfo FILE] [--ready-fd FD]\n", argv[0]);
    return 2;
  }
  const char* mountpoint = argv[1];
  int readyFd = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--hold") == 0) {
      g_hold = argv[i + 1];
    } else if (strcmp(argv[i], "--delay-ms") == 0) {
      g_delayMs = atol(argv[i + 1]);
    } else if (strcmp(argv[i], "--sysinfo") == 0) {
      if (readWhole(argv[i + 1]) != 0) {
        fprintf(stderr, "cannot read %s\n", argv[i + 1]);
        return 2;
      }
    } else if (strcmp(argv[i], "--ready-fd") == 0) {
      readyFd = atoi(argv[i + 1]);
    }
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    fprintf(stderr, "/dev/fuse is not usable here: %s\n", strerror(errno));
    return 77;
  }
  if (pipe(g_releasePipe) != 0) return 2;
  pthread_t thread;
  if (pthread_create(&thread, NULL, releaser, NULL) != 0) return 2;
  pthread_detach(thread);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onRelease;
  sigaction(SIGUSR1, &sa, NULL);

  static const struct fuse_lowlevel_ops ops = {
      .lookup = fsLookup,
      .getattr = fsGetattr,
      .open = fsOpen,
      .read = fsRead,
  };
  char* args[] = {argv[0], "-o", "fsname=slow_volume_fs", NULL};
  struct fuse_args fargs = FUSE_ARGS_INIT(3, args);
  struct fuse_session* se = fuse_session_new(&fargs, &ops, sizeof ops, NULL);
  if (!se) {
    fprintf(stderr, "fuse_session_new failed\n");
    return 77;
  }
  if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, mountpoint) != 0) {
    fprintf(stderr, "cannot mount a FUSE file system at %s\n", mountpoint);
    fuse_session_destroy(se);
    return 77;
  }
  if (readyFd >= 0) {
    const char byte = 1;
    if (write(readyFd, &byte, 1) < 0) {
    }
    close(readyFd);
  }
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 64);
  const int rc = fuse_session_loop_mt(se, config);
  fuse_loop_cfg_destroy(config);
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  return rc < 0 ? 1 : 0;
}
