// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery and DFU devices from sysfs and the USB device nodes: the
// reading of serial texts, and the watch over a sysfs tree and a /dev of
// the test's own.
#include "imd_usb_watch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

using mobilebridge::RecoverySource;

TEST(UsbRecoveryWatch, TheEcidIsReadFromTheSerialText) {
  const std::tuple<const char*, uint64_t> cases[] = {
      {"CPID:8010 CPRV:11 CPFM:03 SCEP:01 BDID:0C ECID:001A2B3C4D5E6F70 IBFL:3C SRTG:[iBoot-2696.0.0.1.33]",
       0x001A2B3C4D5E6F70ull},
      {"ECID:abc", 0xABCull},
      {"CPID:8010 CPRV:11", 0},
      {"ECID:", 0},
      {"ECID:zz", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mobilebridge::imd::ecidOfSerial(std::get<0>(c)), std::get<1>(c)) << std::get<0>(c);
}

// A sysfs tree (devices under devices/, linked from bus/usb/devices/ as
// the kernel links them) and a /dev with the devices' nodes.
class FakeSystem {
 public:
  FakeSystem() { QDir(m_root.path()).mkpath("sys/bus/usb/devices"); }
  std::string sysfs() const { return (m_root.path() + "/sys").toStdString(); }
  std::string dev() const { return (m_root.path() + "/dev").toStdString(); }
  // A USB device in sysfs, its node too when `node` is set.
  void add(const char* name, int bus, int number, const char* vendor, const char* product, const char* serial,
           bool node = true) {
    const QString folder = m_root.path() + "/sys/devices/usb" + QString::number(bus) + "/" + name;
    QDir().mkpath(folder);
    write(folder + "/idVendor", vendor);
    write(folder + "/idProduct", product);
    write(folder + "/busnum", std::to_string(bus));
    write(folder + "/devnum", std::to_string(number));
    if (serial) write(folder + "/serial", serial);
    const std::string link = (m_root.path() + "/sys/bus/usb/devices/" + name).toStdString();
    ASSERT_EQ(::symlink(("../../../devices/usb" + std::to_string(bus) + "/" + name).c_str(), link.c_str()), 0);
    if (node) addNode(bus, number);
  }
  void addNode(int bus, int number) {
    QDir().mkpath(busFolder(bus));
    write(nodePath(bus, number), "");
  }
  // As the kernel removes a device: its node first, its sysfs folder later.
  void removeNode(int bus, int number) { ASSERT_TRUE(QFile::remove(nodePath(bus, number))); }

 private:
  QString busFolder(int bus) const { return m_root.path() + QString("/dev/bus/usb/%1").arg(bus, 3, 10, QChar('0')); }
  QString nodePath(int bus, int number) const { return busFolder(bus) + QString("/%1").arg(number, 3, 10, QChar('0')); }
  static void write(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((text + "\n").c_str());
  }
  QTemporaryDir m_root;
};

using Change = RecoverySource::Change;
using Event = std::tuple<Change, int, uint64_t>;

class Heard {
 public:
  RecoverySource::Listener listener() {
    return [this](Change change, int mode, uint64_t ecid) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.emplace_back(change, mode, ecid);
      m_changed.notify_all();
    };
  }
  // The events heard once there are `count`: the first `first` of them
  // sorted, then the rest sorted (changes that come together are heard in
  // the order the watch finds them).
  std::vector<Event> waitFor(size_t count, size_t first = 0) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
    std::vector<Event> events = m_events;
    const auto middle = events.begin() + static_cast<long>(std::min(first, events.size()));
    std::sort(events.begin(), middle);
    std::sort(middle, events.end());
    return events;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

TEST(UsbRecoveryWatch, DevicesPresentAndArrivingAreReportedAndOthersLeftOut) {
  FakeSystem system;
  system.add("1-1", 1, 2, "05ac", "1281", "CPID:8010 CPRV:11 ECID:001A2B3C4D5E6F70 IBFL:3C");
  system.add("1-2", 1, 3, "05ac", "1227", "CPID:8010 ECID:00000000000000AB");
  system.add("1-3", 1, 4, "05ac", "12a8", "00008030-001a2b3c4d5e6f70");  // a phone in normal mode
  system.add("1-4", 1, 5, "1234", "1281", "ECID:0000000000000001");      // another vendor
  system.add("1-5", 1, 6, "05ac", "1281", "CPID:8010 CPRV:11");          // no ECID
  system.add("1-5:1.0", 1, 7, "05ac", "1281", "ECID:0000000000000002");  // an interface, not a device
  system.add("1-6", 1, 8, "05ac", "1281", "ECID:0000000000000003", false);  // no node: libusb cannot open it
  Heard heard;
  mobilebridge::imd::UsbRecoveryWatch watch(system.sysfs(), system.dev());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  EXPECT_EQ(heard.waitFor(2, 2), (std::vector<Event>{{Change::Added, 0x1227, 0xAB},
                                                     {Change::Added, 0x1281, 0x001A2B3C4D5E6F70ull}}));

  // While watching: a device whose node comes later, one on a bus that
  // comes later, and one that goes (node first, as the kernel does).
  system.addNode(1, 8);
  system.add("2-1", 2, 9, "05ac", "1222", "ECID:00000000000000CD");
  system.removeNode(1, 3);
  EXPECT_EQ(heard.waitFor(5, 2), (std::vector<Event>{{Change::Added, 0x1227, 0xAB},
                                                     {Change::Added, 0x1281, 0x001A2B3C4D5E6F70ull},
                                                     {Change::Added, 0x1222, 0xCD},
                                                     {Change::Added, 0x1281, 3},
                                                     {Change::Removed, 0x1227, 0xAB}}));
  watch.stop();
  system.add("1-7", 1, 10, "05ac", "1281", "ECID:0000000000000004");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(heard.waitFor(0).size(), 5u) << "nothing after the stop";
}

TEST(UsbRecoveryWatch, ASystemWithoutUsbYetIsWatchedUntilItsFirstDeviceComes) {
  FakeSystem system;  // no dev/bus/usb at the start
  QDir().mkpath(QString::fromStdString(system.dev()));
  Heard heard;
  mobilebridge::imd::UsbRecoveryWatch watch(system.sysfs(), system.dev());
  ASSERT_EQ(watch.start(heard.listener()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  system.add("1-1", 1, 2, "05ac", "1281", "ECID:0000000000000042");
  EXPECT_EQ(heard.waitFor(1), (std::vector<Event>{{Change::Added, 0x1281, 0x42}}));
  watch.stop();
}

}  // namespace
