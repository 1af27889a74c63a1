// SPDX-License-Identifier: LGPL-2.1-or-later
// The chip identifier of mobile, recovery-mode and DFU-mode devices, read
// live through the simulated bridge.
#include "knowledge_fixture.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/simulated_backend.h>

using ChipId = testsupport::SimulatedBridgeTest;

TEST_F(ChipId, MobileDeviceAsksTheHandleAsItIs) {
  am_device* handle = sim->addDevice("00008020-0011223344556677");
  sim->setDomainXml(handle, "",
                    "<plist><dict><key>UniqueChipID</key><integer>4822678189205111</integer></dict></plist>");
  sim->attach(handle);
  _mobile_t record{};
  record.device = handle;
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);

  // Not connected: the value cannot be had, and no connection is opened.
  sim->clearCalls();
  EXPECT_EQ(device.getECID(), 0u);
  EXPECT_EQ(sim->count("AMDeviceConnect"), 0u);
  EXPECT_EQ(sim->count("AMDeviceCopyValue"), 1u);
  EXPECT_EQ(sim->calls().back().detail, ":UniqueChipID");

  ASSERT_EQ(AMDeviceConnect(handle), 0);
  EXPECT_EQ(device.getECID(), 4822678189205111u);
  EXPECT_EQ(sim->count("AMDeviceStartSession"), 0u);
}

TEST_F(ChipId, ValueOfAnotherTypeGivesZero) {
  am_device* handle = sim->addDevice("dev");
  sim->setDomainXml(handle, "", "<plist><dict><key>UniqueChipID</key><string>1234</string></dict></plist>");
  sim->attach(handle);
  ASSERT_EQ(AMDeviceConnect(handle), 0);
  _mobile_t record{};
  record.device = handle;
  IPod device(&record, IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(device.getECID(), 0u);
  // A record without a device handle is not asked.
  _mobile_t empty{};
  IPod detached(&empty, IIPod::DEVICE_TYPE_MOBILE);
  sim->clearCalls();
  EXPECT_EQ(detached.getECID(), 0u);
  EXPECT_TRUE(sim->calls().empty());
}

TEST_F(ChipId, RecoveryAndDfuDevicesUseTheCallOfTheirKind) {
  am_recovery_device* recoveryHandle = sim->addRecoveryDevice(0x1234);
  am_recovery_device* dfuHandle = sim->addDfuDevice(0x5678);
  IPod recovery(recoveryHandle, IPOD_EVENT_RECOVERY_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  IPod dfu(dfuHandle, IPOD_EVENT_DFU_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  IPod other(dfuHandle, 99, IIPod::DEVICE_TYPE_MOBILE);  // any other arrival code is DFU mode
  sim->clearCalls();
  EXPECT_EQ(recovery.getECID(), 0x1234u);
  EXPECT_EQ(dfu.getECID(), 0x5678u);
  EXPECT_EQ(other.getECID(), 0x5678u);
  EXPECT_EQ(sim->operations(), (std::vector<std::string>{"AMRecoveryModeDeviceGetECID", "AMDFUModeDeviceGetECID",
                                                          "AMDFUModeDeviceGetECID"}));
  // A recovery device built on a DFU handle asks the recovery-mode call,
  // which knows no such device.
  IPod mismatched(dfuHandle, IPOD_EVENT_RECOVERY_CONNECTED, IIPod::DEVICE_TYPE_MOBILE);
  EXPECT_EQ(mismatched.getECID(), 0u);
}

TEST_F(ChipId, DiskModeDeviceAsksNothing) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  sim->clearCalls();
  EXPECT_EQ(device.getECID(), 0u);
  EXPECT_TRUE(sim->calls().empty());
}
