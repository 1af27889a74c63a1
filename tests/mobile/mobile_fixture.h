// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Fixtures of the mobile-device tests: a simulated bridge backend installed
// for the test, optionally with the manager detecting mobile devices, and
// helpers to script virtual devices.
#include "test_support.h"

#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <mobilebridge/simulated_backend.h>
#include <zephlin/zephlin.h>

#include <gtest/gtest.h>

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mobiletest {

// A plist from XML text (owned by the holder); the text is the content of
// the <plist> element.
inline CFTypeHolder plist(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
  plist_t value = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &value);
  return CFTypeHolder(value);
}

// A one-shot gate: wait() blocks until open() was called.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_changed.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// A simulated backend installed as the bridge's backend for the test.
class BridgeTest : public testsupport::SimulatedBridgeTest {
 protected:

  // A device that is attached, connected and in a session, with a default
  // domain holding these entries (XML dictionary body).
  am_device* sessionDevice(const std::string& identifier, const std::string& defaultDomain = std::string()) {
    am_device* handle = sim->addDevice(identifier);
    sim->setDomainXml(handle, "", "<plist><dict>" + defaultDomain + "</dict></plist>");
    sim->attach(handle);
    AMDeviceConnect(handle);
    AMDeviceStartSession(handle);
    return handle;
  }
};

// The manager detecting mobile devices on the simulated backend, with a
// listener that records every event. Devices that events announced are
// destroyed at the end, after the manager.
class ManagerTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    Initialize_Corvane();
    medium = dynamic_cast<IPodMedium*>(GetIPodMedium());
    ASSERT_NE(medium, nullptr);
    listener.hook = [this](IPod_Event_Type event, IIPod* device) {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      if (event == IPOD_EVENT_DISCARDED)
        m_devices.erase(device);  // destroyed by the manager when the event returns
      else if (device)
        m_devices.insert(device);
    };
    medium->registerIPodListener(&listener);
  }

  void TearDown() override {
    if (sim && GetIPodMedium()) settle();  // unless the test shut the library down
    Uninitialize_Corvane();
    std::set<IIPod*> devices;
    {
      std::lock_guard<std::mutex> lock(m_devicesMutex);
      devices.swap(m_devices);
    }
    for (IIPod* device : devices) delete device;
    BridgeTest::TearDown();
  }

  void startDetect() { ASSERT_TRUE(medium->startIPhoneDetect()); }

  // Waits until the backend has delivered every callback and the manager
  // has done all the work they and any retries gave it.
  void settle() {
    sim->waitIdle();
    ASSERT_TRUE(medium->waitForDeviceWork(std::chrono::seconds(20)));
    sim->waitIdle();
  }

  // Creates a device with a default domain (XML dictionary body), lets
  // `script` prepare it, then plugs it in and waits for its arrival.
  template <typename Script>
  am_device* plug(const std::string& identifier, const std::string& defaultDomain, Script script) {
    am_device* handle = sim->addDevice(identifier);
    sim->setDomainXml(handle, "", "<plist><dict>" + defaultDomain + "</dict></plist>");
    script(handle);
    sim->attach(handle);
    settle();
    return handle;
  }
  am_device* plug(const std::string& identifier, const std::string& defaultDomain = std::string()) {
    return plug(identifier, defaultDomain, [](am_device*) {});
  }

  std::vector<int> codes() const {
    std::vector<int> out;
    for (IPod_Event_Type e : listener.codes()) out.push_back(static_cast<int>(e));
    return out;
  }

  // The devices events were raised for, in order.
  std::vector<IIPod*> eventDevices() const {
    std::vector<IIPod*> out;
    for (const auto& e : listener.events()) out.push_back(e.device);
    return out;
  }

  IPodMedium* medium = nullptr;
  testsupport::RecordingListener listener;

 private:
  std::mutex m_devicesMutex;
  std::set<IIPod*> m_devices;
};

}  // namespace mobiletest
