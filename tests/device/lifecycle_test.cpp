// SPDX-License-Identifier: LGPL-2.1-or-later
// The device object's construction, plumbing and lifecycle operations.
#include "test_support.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {
// Builds IPod objects directly, with no device manager behind them, and checks what their getters,
// setters and lifecycle calls answer. The objects start from a mount path, from a mobile record or
// from a recovery handle, and that choice decides which of the handle getters return something.
// Handles are made from small integers and are meant for comparison, so a call that dereferenced
// one would crash the test. Later cases cover who frees a record, how paths are normalised, and
// what closing changes.
am_recovery_device* handle(uintptr_t n) { return reinterpret_cast<am_recovery_device*>(n); }
}

TEST(DeviceLifecycle, DiskModeDeviceHasNoMobileRecord) {
  IPod d(QString("/media/My iPod"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(d.getDeviceType(), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(d.getMountPoint(), "/media/My iPod");
  EXPECT_EQ(d.getMobileData(), nullptr);
  EXPECT_EQ(d.amDevice(), nullptr);
  EXPECT_EQ(d.afcConnection(), nullptr);
  EXPECT_EQ(d.recDevice(), nullptr);
  EXPECT_TRUE(d.open());
  EXPECT_FALSE(d.rename("new name"));
  // Starts as true so that a failed check which wrote false would be noticed.
  bool encrypted = true;
  EXPECT_FALSE(d.checkBackupEncrypted(encrypted));
  EXPECT_TRUE(encrypted);  // untouched
  EXPECT_FALSE(d.beginSync());
  EXPECT_FALSE(d.endSync());
}

// The record lives on the test's stack, so a record passed in this way must stay the caller's and
// not be freed by the device.
TEST(DeviceLifecycle, MobileRecordSuppliesTheHandles) {
  _mobile_t record{};
  record.device = reinterpret_cast<am_device*>(0xD1);
  record.afcHandle = reinterpret_cast<AFCConnectionRef>(0xAF);
  IPod d(&record, IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(d.getDeviceType(), IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(d.getMobileData(), &record);
  EXPECT_EQ(d.getMobile_t(), &record);
  EXPECT_EQ(d.amDevice(), record.device);
  EXPECT_EQ(d.afcConnection(), record.afcHandle);
  EXPECT_TRUE(d.getMountPoint().isEmpty());

  d.setMobileData(nullptr);  // ignored
  EXPECT_EQ(d.getMobileData(), &record);
  // Its handles are null, so the null amDevice() below shows that the getter follows the current
  // record and keeps no handle from the first one.
  _mobile_t other{};
  d.setMobileData(&other);
  EXPECT_EQ(d.getMobileData(), &other);
  EXPECT_EQ(d.amDevice(), nullptr);
}

TEST(DeviceLifecycle, RecoveryAndDfuDevicesKeepTheirHandle) {
  IPod recovery(handle(0x10), IPOD_EVENT_RECOVERY_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  IPod dfu(handle(0x20), IPOD_EVENT_DFU_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(recovery.recDevice(), handle(0x10));
  EXPECT_EQ(dfu.recDevice(), handle(0x20));
  EXPECT_EQ(recovery.amDevice(), nullptr);
  EXPECT_TRUE(recovery.getMountPoint().isEmpty());
}

TEST(DeviceLifecycle, AdoptedRecordsLiveAsLongAsTheDevice) {
  // The cast makes the null argument a record pointer, so the device starts without a record.
  auto* d = new IPod(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  auto* first = new _mobile_t{};
  auto* second = new _mobile_t{};
  d->adoptMobileData(first);
  d->adoptMobileData(second);
  // Null neither clears the current record nor releases the adopted ones.
  d->adoptMobileData(nullptr);
  EXPECT_EQ(d->getMobileData(), second);
  first->lockFileRef = 7;  // still valid memory: the sanitizer build checks
  delete d;                // frees both; the leak checker would report either
}

TEST(DeviceLifecycle, SetMontPointIgnoresBlankTextAndKeepsSurroundingBlanks) {
  IPod d(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  d.setMontPoint("   ");
  EXPECT_TRUE(d.getMountPoint().isEmpty());
  d.setMontPoint(" abc ");
  EXPECT_EQ(d.getMountPoint(), " abc ");
  // Runs while a path is set, which shows that empty text is ignored and does not clear it.
  d.setMontPoint("");
  EXPECT_EQ(d.getMountPoint(), " abc ");
}

TEST(DeviceLifecycle, CacheDirAlwaysEndsWithASeparator) {
  IPod d(QString("/media/IPOD"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(d.getCacheDir(), QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/");
  struct Case {
    const char* given;
    const char* stored;
  };
  // A backslash counts as a closing separator too, so "C:\cache\" gains nothing, while empty text
  // becomes "/".
  for (const Case& c : {Case{"/var/cache/z", "/var/cache/z/"}, Case{"/var/cache/z/", "/var/cache/z/"},
                        Case{"C:\\cache\\", "C:\\cache\\"}, Case{"", "/"}}) {
    d.setCacheDir(c.given);
    EXPECT_EQ(d.getCacheDir(), c.stored) << c.given;
  }
}

TEST(DeviceLifecycle, ReopenAlwaysFails) {
  IPod d(QString("/media/IPOD"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_FALSE(d.reopen(nullptr));
  // The made-up pointer shows that the call fails without reading the status it is given.
  EXPECT_FALSE(d.reopen(reinterpret_cast<DeviceDBStatus_st*>(0x1)));
}

TEST(DeviceLifecycle, CloseLogsAndMarksClosedWhileGettersStillAnswer) {
  testsupport::LogCapture log;
  IPod d(QString("/media/IPOD"), IIPod::DEVICE_TYPE_DISK);
  d.insertAttribute("DeviceName", "Rock Box");
  EXPECT_FALSE(d.isClosed());
  // Closing sets the flag but leaves attributes and mount point in place, so code still holding
  // the device can name it.
  d.close();
  EXPECT_TRUE(d.isClosed());
  EXPECT_TRUE(log.contains("zephlin", 0, "device is removed !!!"));
  EXPECT_EQ(d.getName(), "Rock Box");
  EXPECT_EQ(d.getMountPoint(), "/media/IPOD");
}

TEST(DeviceLifecycle, OwnListenerRegistryDeliversOnlyWhatTheHostPasses) {
  IPod d(QString("/media/IPOD"), IIPod::DEVICE_TYPE_DISK);
  testsupport::RecordingListener r;
  d.registerIPodListener(&r);
  d.notifyEvent(IPOD_EVENT_CONNECTED, &d);
  d.unregisterIPodListener(&r);
  // Sent after unregistering, so the single recorded event must be the first one.
  d.notifyEvent(IPOD_EVENT_REMOVED, &d);
  ASSERT_EQ(r.events().size(), 1u);
  EXPECT_EQ(r.events()[0].device, &d);
}
