/* SPDX-License-Identifier: LGPL-2.1-or-later */
#ifndef ZEPHLIN_TEST_C_HOOKS_H
#define ZEPHLIN_TEST_C_HOOKS_H

/* What a C test program needs of the test support: the simulated backend
 * and a scripted volume source in place of the platform, and a loop-mounted
 * volume. C99; every text is UTF-8 and copied. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Installs a fresh simulated backend as the bridge's backend, and a volume
 * source whose list ztest_volumes_set gives. */
void ztest_install(void);
/* Waits until the backend is idle and puts the real platform back. */
void ztest_uninstall(void);

typedef struct ztest_phone ztest_phone;
/* A simulated phone with this default lockdown domain (XML), not attached. */
ztest_phone* ztest_phone_add(const char* udid, const char* domain_xml);
void ztest_phone_browse_reply(ztest_phone* phone, const char* xml);
/* A lockdown domain of the phone ("com.apple.mobile.backup", ...) as XML. */
void ztest_phone_domain(ztest_phone* phone, const char* domain, const char* xml);
/* The text of a value of the phone's default domain, as the phone holds it
 * now (owned by the hooks until the next call); null when absent. */
const char* ztest_phone_value(ztest_phone* phone, const char* key);
/* Pairing refused: the phone is locked with a passcode. */
void ztest_phone_lock(ztest_phone* phone);
/* Its connection fails for good (not a transient failure). */
void ztest_phone_refuse_connection(ztest_phone* phone);
void ztest_phone_add_file(ztest_phone* phone, const char* path, const char* contents);
/* 1 when the phone's file exists. */
int ztest_phone_file_exists(ztest_phone* phone, const char* path);
/* 1 while a file reference of the library holds the lock of the path. */
int ztest_phone_locked_by_us(ztest_phone* phone, const char* path);
void ztest_phone_attach(ztest_phone* phone);
void ztest_phone_detach(ztest_phone* phone);

typedef struct ztest_recovery ztest_recovery;
ztest_recovery* ztest_dfu_add(uint64_t ecid);
void ztest_recovery_remove(ztest_recovery* device);

/* The volumes the scanner sees (null: none). */
void ztest_volumes_set(const char* path);

/* A fresh temporary folder (removed by ztest_temp_free), holding a volume
 * folder "Demo iPod" with iPod_Control/Device/SysInfoExtended copied from
 * the fixture `sysinfo_extended` under tests/data. Gives the volume's path,
 * owned by the hooks, or null. */
const char* ztest_volume_with(const char* sysinfo_extended);
void ztest_temp_free(void);

/* The bytes of a fixture under tests/data, NUL-terminated (free with free());
 * null when it cannot be read. */
char* ztest_data(const char* relative);

typedef struct ztest_mount ztest_mount;
/* A loop-mounted FAT (or ext2) image at `mount_point` holding
 * iPod_Control/Device/SysInfoExtended with `sysinfo_extended` (the bytes of
 * a fixture). Null, with the reason in *why (static text), when mounting
 * is not possible here. */
ztest_mount* ztest_mount_ipod(const char* mount_point, const char* sysinfo_extended, const char** why);
/* Unmounts (also on failure) and frees. */
void ztest_mount_free(ztest_mount* mount);

#ifdef __cplusplus
}
#endif

#endif
