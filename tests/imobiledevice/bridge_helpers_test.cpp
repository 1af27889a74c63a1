// SPDX-License-Identifier: LGPL-2.1-or-later
// The bridge's shared helpers: recovery/DFU devices by ECID, and the usbmuxd
// address as libusbmuxd reads it.
#include <mobilebridge/recovery_devices.h>
#include <mobilebridge/usbmuxd_address.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using mobilebridge::RecoveryDeviceTable;
using Kind = RecoveryDeviceTable::Kind;

// Two devices go through arrival, removal and, for one, arrival again. Mode 0 says nothing about
// the kind, so the table must find the entry by ECID and report the kind it stored on arrival.
TEST(RecoveryDeviceTable, RemovalWithModeZeroResolvesByEcidToTheModeOfArrival) {
  RecoveryDeviceTable table;
  const auto dfu = table.arrived(0xABC, mobilebridge::kUsbModeDfu);
  const auto recovery = table.arrived(0xDEF, 0x1281);
  ASSERT_NE(dfu.device, nullptr);
  ASSERT_NE(recovery.device, nullptr);
  EXPECT_EQ(dfu.kind, Kind::Dfu);
  EXPECT_EQ(recovery.kind, Kind::Recovery);

  // libirecovery 1.0.0: the removal carries mode 0.
  const auto goneRecovery = table.removed(0xDEF, 0);
  EXPECT_EQ(goneRecovery.device, recovery.device);
  EXPECT_EQ(goneRecovery.kind, Kind::Recovery);
  EXPECT_FALSE(goneRecovery.present);
  const auto goneDfu = table.removed(0xABC, 0);
  EXPECT_EQ(goneDfu.device, dfu.device);
  EXPECT_EQ(goneDfu.kind, Kind::Dfu);
  // A repeated removal yields a null device, which lets a caller tell it from a real departure.
  EXPECT_EQ(table.removed(0xABC, 0).device, nullptr) << "already gone";
  EXPECT_EQ(table.removed(0x123, 0).device, nullptr) << "never seen";
  EXPECT_TRUE(table.presentEntries().empty());

  // Plugged in again in the same mode: announced again, same handle.
  const auto again = table.arrived(0xDEF, 0x1280);
  // The first arrival had mode 0x1281 and this one 0x1280, so the handle belongs to the ECID and
  // the kind, not to the exact mode.
  EXPECT_EQ(again.device, recovery.device);
  EXPECT_EQ(table.arrived(0xDEF, 0x1282).device, nullptr) << "already present in that mode";
  RecoveryDeviceTable::Entry found;
  ASSERT_TRUE(table.find(recovery.device, &found));
  EXPECT_EQ(found.ecid, 0xDEFu);
  EXPECT_TRUE(found.present);
}

// One ECID can have two present entries, one for each kind. With mode 0 the latest arrival goes
// first, so the DFU entry leaves before the recovery entry.
TEST(RecoveryDeviceTable, ADeviceChangingModeLeavesAsTheModeItArrivedInLast) {
  RecoveryDeviceTable table;
  const auto recovery = table.arrived(7, 0x1280);
  const auto dfu = table.arrived(7, mobilebridge::kUsbModePreDfu);  // its recovery removal not seen yet
  ASSERT_NE(dfu.device, recovery.device);
  EXPECT_EQ(table.removed(7, 0).device, dfu.device) << "the later arrival left";
  EXPECT_EQ(table.removed(7, 0).device, recovery.device);

  // A removal that names a known mode takes the entry of that mode.
  table.arrived(7, 0x1280);
  table.arrived(7, mobilebridge::kUsbModeDfu);
  // Mode 0x1283 is not the 0x1280 of the arrival, but both are recovery modes. The recovery entry
  // therefore goes although the DFU entry arrived later, and one entry stays.
  EXPECT_EQ(table.removed(7, 0x1283).device, recovery.device);
  EXPECT_EQ(table.presentEntries().size(), 1u);
}

TEST(RecoveryDeviceTable, UnknownModesAndHandlesAreRefused) {
  RecoveryDeviceTable table;
  EXPECT_EQ(table.arrived(1, 0x4242).device, nullptr);
  EXPECT_EQ(table.arrived(1, 0).device, nullptr);
  EXPECT_TRUE(table.presentEntries().empty());
  int local = 0;
  // The address of a local gives a non-null handle that the table never issued. A failed lookup
  // must cope with a null output pointer.
  EXPECT_FALSE(table.find(reinterpret_cast<am_recovery_device*>(&local), nullptr));
  EXPECT_FALSE(table.find(nullptr, nullptr));
  // A backend with handles of its own keeps them.
  EXPECT_EQ(table.arrived(2, mobilebridge::kUsbModeDfu, reinterpret_cast<am_recovery_device*>(&local)).device,
            reinterpret_cast<am_recovery_device*>(&local));
}

// The expected parse of one value: a socket path with an empty host and port 0, or a host and port
// with an empty path.
struct AddressCase {
  const char* value;  // null: unset
  bool tcp;
  const char* path;
  const char* host;
  int port;
};

// A malformed address gives the default socket path, not an error. Port 70000, for instance, is
// above 65535 and falls back.
TEST(UsbmuxdAddress, ReadsTheVariableAsLibusbmuxdDoes) {
  const AddressCase cases[] = {
      {nullptr, false, "/var/run/usbmuxd", "", 0},
      {"UNIX:/tmp/mux.sock", false, "/tmp/mux.sock", "", 0},
      {"UNIX:", false, "/var/run/usbmuxd", "", 0},          // no path: the default
      {"127.0.0.1:27015", true, "", "127.0.0.1", 27015},
      {"[::1]:27015", true, "", "::1", 27015},
      {"localhost:0", false, "/var/run/usbmuxd", "", 0},    // no usable port
      {"localhost:70000", false, "/var/run/usbmuxd", "", 0},
      {"localhost:27x", false, "/var/run/usbmuxd", "", 0},
      {":27015", false, "/var/run/usbmuxd", "", 0},         // no host
      {"/tmp/plain-path", false, "/var/run/usbmuxd", "", 0},  // neither form
  };
  const char* saved = std::getenv("USBMUXD_SOCKET_ADDRESS");
  // The value is copied because later setenv and unsetenv calls may invalidate the pointer from
  // getenv. After that the pointer serves just to tell set from unset.
  const std::string restore = saved ? saved : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv("USBMUXD_SOCKET_ADDRESS", c.value, 1);
    else
      ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    // Each round needs the variable to be read afresh, so a cached address would fail here.
    const auto address = mobilebridge::usbmuxdAddress();
    EXPECT_EQ(address.tcp, c.tcp);
    EXPECT_EQ(address.path, c.path);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
  ::setenv("USBMUXD_SOCKET_ADDRESS", "[::1]:27015", 1);
  // Parsing strips the brackets of an IPv6 host, and text() has to put them back to keep host and
  // port apart.
  EXPECT_EQ(mobilebridge::usbmuxdAddress().text(), "[::1]:27015");
  if (saved)
    ::setenv("USBMUXD_SOCKET_ADDRESS", restore.c_str(), 1);
  else
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
