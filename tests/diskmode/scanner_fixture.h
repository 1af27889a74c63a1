// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A manager whose scanner is driven through a scripted volume source, with a
// listener that behaves like a host: it lists every disk-mode device once it
// is connected.
#include "test_support.h"

#include <gtest/gtest.h>

class ScannerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Initialize_Corvane();
    medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
    ASSERT_NE(medium, nullptr);
    listener.hook = [this](IPod_Event_Type e, IIPod* d) {
      if (e == IPOD_EVENT_CONNECTED) medium->addIpodToList(d);
    };
    medium->registerIPodListener(&collector);
    medium->registerIPodListener(&listener);
  }
  void TearDown() override {
    if (!GetIPodMedium()) return;  // the test shut the manager down itself
    medium->stopDetect();
    collector.deleteAll(medium);
    Uninitialize_Corvane();
  }
  // A folder with "iPod_Control/Device" inside, as an iPod's volume has.
  QString volumeWithDevice(const QString& name) {
    dir.mkdir(name + "/iPod_Control/Device");
    return dir.path() + "/" + name;
  }

  testsupport::ScopedVolumeSource volumes;
  testsupport::TempDir dir;
  IPodMedium* medium = nullptr;
  testsupport::DeviceCollector collector;
  testsupport::RecordingListener listener;
};
