// SPDX-License-Identifier: LGPL-2.1-or-later
// The C test hooks over the simulated backend, the volume source and the
// loop mount of the C++ test support.
#include "c_hooks.h"

#include "loop_mount.h"
#include "test_support.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>
#include <zephlin/testing.h>

#include <plist/plist.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// Lets C code drive the C++ simulation through file-wide globals, with opaque phone and recovery
// pointers that are plain casts of the backend's own handles. ztest_install() must come before the
// phone, recovery and volume-list hooks, which use g_sim or g_volumes without a null check.
// Strings handed back from globals belong to this code and last until the same hook next replaces
// them, while ztest_data() gives a buffer the caller must free.
struct ztest_mount {
  std::unique_ptr<testsupport::LoopMount> mount;
};

namespace {

std::shared_ptr<mobilebridge::SimulatedBackend> g_sim;
std::shared_ptr<testsupport::FakeVolumeSource> g_volumes;
std::unique_ptr<testsupport::TempDir> g_temp;
std::string g_volume;
std::string g_why;
std::string g_value;

am_device* phone(ztest_phone* p) { return reinterpret_cast<am_device*>(p); }

}  // namespace

extern "C" {

void ztest_install(void) {
  g_sim = std::make_shared<mobilebridge::SimulatedBackend>();
  mobilebridge::setBackend(g_sim);
  g_volumes = std::make_shared<testsupport::FakeVolumeSource>();
  setVolumeSource(g_volumes);
}

// The volume source is detached first, then the backend is left to go idle before it is replaced
// and released. The check on g_sim allows a call without an earlier install.
void ztest_uninstall(void) {
  setVolumeSource(nullptr);
  g_volumes.reset();
  if (g_sim) g_sim->waitIdle();
  mobilebridge::setBackend(nullptr);
  g_sim.reset();
}

ztest_phone* ztest_phone_add(const char* udid, const char* domain_xml) {
  am_device* d = g_sim->addDevice(udid);
  g_sim->setDomainXml(d, "", domain_xml);
  return reinterpret_cast<ztest_phone*>(d);
}

void ztest_phone_browse_reply(ztest_phone* p, const char* xml) { g_sim->addBrowseReplyXml(phone(p), xml); }

void ztest_phone_domain(ztest_phone* p, const char* domain, const char* xml) {
  g_sim->setDomainXml(phone(p), domain, xml);
}

const char* ztest_phone_value(ztest_phone* p, const char* key) {
  plist_t domain = g_sim->copyDomain(phone(p), "");
  // The item still belongs to the domain, so only the domain is freed below; the string read from
  // it is a separate copy.
  plist_t value = domain ? plist_dict_get_item(domain, key) : nullptr;
  char* text = nullptr;
  if (value && plist_get_node_type(value) == PLIST_STRING) plist_get_string_val(value, &text);
  g_value = text ? text : "";
  // Tells an empty string from a missing or non-string value: the first returns "", the others
  // null.
  const bool found = text != nullptr;
  free(text);
  plist_free(domain);
  return found ? g_value.c_str() : nullptr;
}

void ztest_phone_lock(ztest_phone* p) {
  g_sim->setPaired(phone(p), false);
  g_sim->setResult(phone(p), "AMDevicePair", kAMDPasswordProtectedError);
}

void ztest_phone_refuse_connection(ztest_phone* p) {
  g_sim->setResult(phone(p), "AMDeviceConnect", kAMDInvalidArgumentError);
}

void ztest_phone_add_file(ztest_phone* p, const char* path, const char* contents) {
  g_sim->addFile(phone(p), path, contents);
}

int ztest_phone_file_exists(ztest_phone* p, const char* path) { return g_sim->exists(phone(p), path) ? 1 : 0; }

int ztest_phone_locked_by_us(ztest_phone* p, const char* path) {
  return g_sim->isLockedByUs(phone(p), path) ? 1 : 0;
}

void ztest_phone_attach(ztest_phone* p) { g_sim->attach(phone(p)); }
void ztest_phone_detach(ztest_phone* p) { g_sim->detach(phone(p)); }

ztest_recovery* ztest_dfu_add(uint64_t ecid) { return reinterpret_cast<ztest_recovery*>(g_sim->addDfuDevice(ecid)); }

void ztest_recovery_remove(ztest_recovery* device) {
  g_sim->removeRecoveryDevice(reinterpret_cast<am_recovery_device*>(device));
}

void ztest_volumes_set(const char* path) {
  g_volumes->set(path ? QStringList{QString::fromUtf8(path)} : QStringList());
}

// The argument names a test data file, not its contents. A new call replaces the previous
// temporary directory as well as the returned path.
const char* ztest_volume_with(const char* sysinfo_extended) {
  const QByteArray bytes = testsupport::dataBytes(QString::fromUtf8(sysinfo_extended));
  if (bytes.isEmpty()) return nullptr;
  g_temp = std::make_unique<testsupport::TempDir>();
  g_temp->writeFile("Demo iPod/iPod_Control/Device/SysInfoExtended", bytes);
  g_volume = (g_temp->path() + "/Demo iPod").toStdString();
  return g_volume.c_str();
}

void ztest_temp_free(void) { g_temp.reset(); }

char* ztest_data(const char* relative) {
  const QByteArray bytes = testsupport::dataBytes(QString::fromUtf8(relative));
  if (bytes.isEmpty()) return nullptr;
  // One extra byte holds the terminator: 10 bytes of data take 11. Data with a zero byte inside
  // would look shorter to C string functions.
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
  if (!text) return nullptr;
  std::memcpy(text, bytes.constData(), static_cast<size_t>(bytes.size()));
  text[bytes.size()] = '\0';
  return text;
}

// Here sysinfo_extended is the file's text itself, read up to its first zero byte. On failure the
// reason is copied to g_why before the mount object is deleted, so *why outlives it; on success
// *why is left untouched.
ztest_mount* ztest_mount_ipod(const char* mount_point, const char* sysinfo_extended, const char** why) {
  QMap<QString, QByteArray> files;
  files.insert("iPod_Control/Device/SysInfoExtended", QByteArray(sysinfo_extended));
  auto* m = new ztest_mount;
  m->mount = std::make_unique<testsupport::LoopMount>(QString::fromUtf8(mount_point), QStringList(), 8, files);
  if (m->mount->mounted()) return m;
  g_why = m->mount->skipReason().toStdString();
  if (why) *why = g_why.c_str();
  delete m;
  return nullptr;
}

void ztest_mount_free(ztest_mount* mount) { delete mount; }

}  // extern "C"
