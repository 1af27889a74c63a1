// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Helpers for the device-knowledge tests: a manager for the duration of a
// test, devices listed with it, and a device whose generation is fixed so
// that generation-dependent tables can be checked for every generation.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace knowledge {

// A disk-mode or mobile device whose generation is given by the test instead
// of the lookup; counts how often it was asked.
class FixedGenerationIPod : public IPod {
 public:
  FixedGenerationIPod(IpodGeneration generation, IIPod::EnumDeviceType type = IIPod::DEVICE_TYPE_DISK)
      : IPod(QString("/media/fixed"), IIPod::DEVICE_TYPE_DISK), m_fixed(generation), m_type(type) {}
  IpodGeneration getGeneration() override {
    ++asked;
    return m_fixed;
  }
  // The mount-path constructor always makes a disk-mode device; a mobile
  // variant answers the family question as a mobile device does.
  bool isIPhoneFamily() override {
    return m_type == IIPod::DEVICE_TYPE_DISK ? IPod::isIPhoneFamily() : true;
  }
  std::atomic<int> asked{0};

 private:
  IpodGeneration m_fixed;
  IIPod::EnumDeviceType m_type;
};

// Creates the manager for a test and destroys it afterwards; devices made
// with disk()/mobile() are listed and are unlisted and freed at the end.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Initialize_Corvane();
    manager = dynamic_cast<IPodMedium*>(GetIPodMedium());
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    for (auto& device : devices) {
      if (manager) manager->removeIPodFromList(device.get());
    }
    devices.clear();
    Uninitialize_Corvane();
  }

  using Attributes = std::vector<std::pair<std::string, std::string>>;

  static void setAttributes(IPod& device, const Attributes& attributes) {
    for (const auto& kv : attributes) device.insertAttribute(kv.first.c_str(), kv.second.c_str());
  }

  // A disk-mode device at `path`, listed with the manager.
  IPod* disk(const QString& path, const Attributes& attributes, bool list = true) {
    devices.push_back(std::make_unique<IPod>(path, IIPod::DEVICE_TYPE_DISK));
    IPod* device = devices.back().get();
    setAttributes(*device, attributes);
    if (list) manager->addIpodToList(device);
    return device;
  }

  // A phone-family device registered under `identifier`.
  IPod* mobile(const QString& identifier, const Attributes& attributes, bool list = true) {
    devices.push_back(std::make_unique<IPod>(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE));
    IPod* device = devices.back().get();
    device->setMontPoint(identifier);
    setAttributes(*device, attributes);
    if (list) manager->addIpodToList(device);
    return device;
  }

  IPodMedium* manager = nullptr;
  std::vector<std::unique_ptr<IPod>> devices;
};

// Every generation value, with one value on either side of the enumeration.
inline std::vector<int> allGenerationValues() {
  std::vector<int> values;
  for (int g = -2; g <= 65; ++g) values.push_back(g);
  values.push_back(100);
  return values;
}

}  // namespace knowledge
