// SPDX-License-Identifier: LGPL-2.1-or-later
// Recovery and DFU devices from sysfs and the USB device nodes.
#include "imd_usb_watch.h"

#include "imd_errors.h"
#include "imd_stop_signal.h"

#include <supportkit/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace mobilebridge {
namespace imd {

namespace {

// Finds Apple devices in recovery or DFU mode through sysfs and reports their coming and going
// from a thread of its own. start() builds a State and hands it to that thread, whose run() sets
// inotify watches, takes stock with resync() and then sleeps in poll. drain() turns what inotify
// holds into nodeCame() and nodeWent(), or into a fresh rewatch() and resync() when single events
// no longer tell enough. `watches` and `present` belong to that thread and need no lock; stop()
// reaches it through the StopSignal alone.
constexpr unsigned kAppleVendor = 0x05ac;
constexpr unsigned kModes[] = {0x1227, 0x1222, 0x1280, 0x1281, 0x1282, 0x1283};
// A rename into or out of a bus folder counts as a node coming or going.
constexpr uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// A small sysfs attribute, without its line end; empty when unreadable.
std::string readAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[512];
  // One read takes at most 512 bytes; a longer text would be cut there.
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  if (got <= 0) return {};
  std::string text(buffer, static_cast<size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// Takes one to four hexadecimal digits, enough for a 16-bit USB id: "05ac" gives 0x05ac, while
// "12g4" stops at the "g" and is refused. `*value` is left alone on failure.
bool hexNumber(const std::string& text, unsigned* value) {
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str(), &end, 16);
  if (!end || *end != '\0') return false;
  *value = static_cast<unsigned>(number);
  return true;
}

// A number of up to three decimal digits, as bus and device numbers are
// written in /dev/bus/usb ("001"); -1 for anything else.
int threeDigits(const std::string& name) {
  // With at most three digits the value stays within 999 and cannot overflow: "012" goes 0, 1, 12.
  if (name.empty() || name.size() > 3) return -1;
  int value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads "busnum" and "devnum", which sysfs writes without leading zeros: "7" here and the node
// name "007" in threeDigits() give the same 7, so both can form one Key. An unreadable attribute
// gives -1.
int decimalAttribute(const std::string& path) {
  const std::string text = readAttribute(path);
  if (text.empty() || text.size() > 3) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::atoi(text.c_str());
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The caller brings the buffer, so that nodeOf() can hold two names in one expression; 3 becomes
// "003".
char* nodeName(int number, char (&buffer)[8]) {
  std::snprintf(buffer, sizeof(buffer), "%03d", number);
  return buffer;
}

}  // namespace

// The scan ends at the first character that is no hexadecimal digit: "CPID:8015 ECID:000A1B
// IBFL:1C" gives 0xa1b. A text without a readable number gives 0, the same as one without the tag.
uint64_t ecidOfSerial(const std::string& serial) {
  const size_t at = serial.find("ECID:");
  if (at == std::string::npos) return 0;
  uint64_t ecid = 0;
  return std::sscanf(serial.c_str() + at, "ECID:%" SCNx64, &ecid) == 1 ? ecid : 0;
}

// The vendor is checked first, so a device of another maker costs one attribute read. `*mode` and
// `*ecid` are written only when the result is true.
bool readRecoveryDevice(const std::string& deviceFolder, int* mode, uint64_t* ecid) {
  unsigned vendor = 0, product = 0;
  if (!hexNumber(readAttribute(deviceFolder + "/idVendor"), &vendor) || vendor != kAppleVendor) return false;
  if (!hexNumber(readAttribute(deviceFolder + "/idProduct"), &product)) return false;
  bool known = false;
  for (unsigned candidate : kModes) known = known || candidate == product;
  if (!known) return false;
  const uint64_t read = ecidOfSerial(readAttribute(deviceFolder + "/serial"));
  // Zero stands for "no ECID", so a device that shows none is not reported.
  if (read == 0) return false;
  *mode = static_cast<int>(product);
  *ecid = read;
  return true;
}

// Owned by both the watch object and its thread, so it lasts until the later of the two lets go.
struct UsbRecoveryWatch::State {
  using Key = std::pair<int, int>;                 // bus, device number
  using Device = std::pair<int, uint64_t>;         // mode, ECID
  // Ancestor is a parent folder watched while /dev/bus/usb is missing, Buses is /dev/bus/usb
  // itself, and Bus is one numbered folder in it, whose number is kept beside the kind.
  enum class Watched { Ancestor, Buses, Bus };

  std::string sysfs, buses;  // buses: <dev>/bus/usb
  RecoverySource::Listener listener;
  int inotify = -1;
  StopSignal stop;
  std::thread thread;
  // The thread's own: what each watch descriptor watches, and the devices
  // reported present.
  std::map<int, std::pair<Watched, int>> watches;  // descriptor: kind, bus number
  // Mode and ECID are kept here because a removal is reported from this entry, without asking
  // sysfs again.
  std::map<Key, Device> present;

  ~State() {
    if (inotify >= 0) ::close(inotify);
  }

  // Once the stop is raised no further call begins; one already running is waited for by the join
  // in stop().
  void report(RecoverySource::Change change, const Device& device) {
    if (!stop.raised()) listener(change, device.first, device.second);
  }

  // The recovery and DFU devices sysfs shows, by bus and device number.
  std::map<Key, Device> scan() const {
    std::map<Key, Device> found;
    const std::string devices = sysfs + "/bus/usb/devices";
    DIR* dir = ::opendir(devices.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // "1-2" is a device and "1-2:1.0" one of its interfaces, which has no ids of its own to
      // read.
      if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos) continue;  // interfaces
      const std::string folder = devices + "/" + name;
      Device device;
      if (!readRecoveryDevice(folder, &device.first, &device.second)) continue;
      const int bus = decimalAttribute(folder + "/busnum"), number = decimalAttribute(folder + "/devnum");
      // A device unplugged during the scan can leave its numbers unreadable (-1) and is then left
      // out.
      if (bus > 0 && number > 0) found[{bus, number}] = device;
    }
    ::closedir(dir);
    return found;
  }

  // Key {1, 7} under /dev gives "/dev/bus/usb/001/007".
  std::string nodeOf(const Key& key) const {
    char bus[8], number[8];
    return buses + "/" + nodeName(key.first, bus) + "/" + nodeName(key.second, number);
  }

  // Watches /dev/bus/usb and its bus folders, or the nearest of its
  // parents that exists for the folder still to come.
  void rewatch() {
    // Each removal queues an IN_IGNORED event for the old descriptor; with the map cleared,
    // drain() finds no entry for it and passes over it.
    for (const auto& watch : watches) ::inotify_rm_watch(inotify, watch.first);
    watches.clear();
    // From "/dev/bus/usb" this gives "/dev/bus" and "/dev".
    const std::string bus = buses.substr(0, buses.rfind('/')), dev = bus.substr(0, bus.rfind('/'));
    if (!exists(buses)) {
      const std::string& nearest = exists(bus) ? bus : dev;
      const int wd = ::inotify_add_watch(inotify, nearest.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
      if (wd >= 0) watches[wd] = {Watched::Ancestor, 0};
      // If /dev/bus/usb was made after the first look but before the watch stood, no event tells
      // of it, hence the second look.
      if (exists(buses)) rewatch();  // came meanwhile
      return;
    }
    // The watch is set before the folder is read, so a bus folder made in between shows up in the
    // listing, as an event, or both. Both does no harm: inotify gives the same descriptor for a
    // folder already watched.
    const int top = ::inotify_add_watch(inotify, buses.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR);
    if (top >= 0) watches[top] = {Watched::Buses, 0};
    if (DIR* dir = ::opendir(buses.c_str())) {
      while (const dirent* entry = ::readdir(dir)) watchBus(entry->d_name);
      ::closedir(dir);
    }
  }

  void watchBus(const std::string& name) {
    const int number = threeDigits(name);
    // Passes over ".", ".." and other names that are no bus number.
    if (number <= 0) return;
    const int wd = ::inotify_add_watch(inotify, (buses + "/" + name).c_str(), kNodeEvents | IN_ONLYDIR);
    if (wd >= 0) watches[wd] = {Watched::Bus, number};
  }

  // Brings `present` in line with sysfs and the nodes: a device counts
  // once both show it. At the start, and whenever events were lost.
  void resync() {
    // A device whose node is not there yet is left out here and reported by nodeCame() when the
    // node appears. On the first call `present` is empty, so all devices found are reported as
    // added.
    std::map<Key, Device> now;
    for (const auto& device : scan())
      if (exists(nodeOf(device.first))) now.insert(device);
    for (const auto& device : present)
      if (!now.count(device.first)) report(RecoverySource::Change::Removed, device.second);
    for (const auto& device : now)
      if (!present.count(device.first)) report(RecoverySource::Change::Added, device.second);
    present.swap(now);
  }

  void nodeCame(const Key& key) {
    // resync() may have reported the device while the event for its node was still queued; this
    // keeps the arrival from being told twice.
    if (present.count(key)) return;
    // sysfs names its folders by port, not by device number, so the node's key can only be found
    // by a scan.
    const auto found = scan();
    const auto it = found.find(key);
    if (it == found.end()) return;  // not a recovery or DFU device
    present[key] = it->second;
    report(RecoverySource::Change::Added, it->second);
  }

  void nodeWent(const Key& key) {
    // devtmpfs removes the node before sysfs lets go of the folder.
    const auto it = present.find(key);
    if (it == present.end()) return;
    // Copied out first, as the erase ends the life of the entry.
    const Device gone = it->second;
    present.erase(it);
    report(RecoverySource::Change::Removed, gone);
  }

  // Reads what inotify holds; false when the watch must end.
  bool drain() {
    // The events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(inotify, buffer, sizeof(buffer));
      // The descriptor does not block: EAGAIN means the queue is empty, the normal way out, and
      // run() goes back to poll.
      if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
      bool again = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got && !stop.raised();) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Moves on before the event is handled, so that a `continue` cannot meet it again. `len`
        // counts the name with its padding: a header of 16 bytes and a `len` of 16 make 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len ? std::string(event->name) : std::string();
        // An overflow event belongs to no watch (its descriptor is -1), so it must be caught
        // before the lookup.
        if (event->mask & IN_Q_OVERFLOW) {
          again = true;
          continue;
        }
        const auto watch = watches.find(event->wd);
        if (watch == watches.end()) continue;
        switch (watch->second.first) {
          case Watched::Ancestor:
            again = true;  // a folder on the way to /dev/bus/usb came
            break;
          case Watched::Buses:
            // With /dev/bus/usb gone, rewatch() falls back to a parent folder and resync() reports
            // the devices that went with it.
            if (event->mask & (IN_DELETE_SELF | IN_IGNORED)) {
              again = true;
            } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
              watchBus(name);
              again = true;  // nodes may be there already
            }
            break;
          case Watched::Bus: {
            const int number = threeDigits(name);
            // IN_IGNORED carries no name, so `number` is -1 and the next line leaves before the
            // erased entry could be used.
            if (event->mask & IN_IGNORED) watches.erase(watch);
            if (number <= 0) break;
            const Key key{watch->second.second, number};
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) nodeCame(key);
            if (event->mask & (IN_DELETE | IN_MOVED_FROM)) nodeWent(key);
            break;
          }
        }
      }
      // Done once the whole buffer is handled: several causes share one rescan, and `watches` is
      // not rebuilt while events are still being looked up in it.
      if (again && !stop.raised()) {
        rewatch();
        resync();
      }
      if (stop.raised()) return false;
    }
  }

  void run() {
    // Watches come before the first look at the devices: a node made in between is queued as an
    // event, where the other order would miss it.
    rewatch();
    resync();
    pollfd watched[2] = {{inotify, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    while (!stop.raised()) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Log("ZEPH", 0, "recovery and DFU devices are no longer watched: %s", std::strerror(errno));
        return;
      }
      // The stop is looked at first, so pending USB events do not delay it.
      if (watched[1].revents != 0 || stop.raised()) return;
      if (watched[0].revents != 0 && !drain()) return;
    }
  }
};

namespace {
// The watch whose thread this is, if any.
thread_local const void* t_watchThread = nullptr;
}  // namespace

UsbRecoveryWatch::UsbRecoveryWatch(std::string sysfs, std::string dev)
    : m_sysfs(std::move(sysfs)), m_dev(std::move(dev)) {}

UsbRecoveryWatch::~UsbRecoveryWatch() { stop(); }

// When already started, the listener given is dropped and the first one stays.
int UsbRecoveryWatch::start(RecoverySource::Listener listener) {
  if (m_state) return kAMDSuccess;
  auto state = std::make_shared<State>();
  state->sysfs = m_sysfs;
  state->buses = m_dev + "/bus/usb";
  state->listener = std::move(listener);
  state->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // On this and the later failures `state` is destroyed, which closes its descriptors, and m_state
  // stays empty, so start() can be tried again.
  if (state->inotify < 0) {
    Log("ZEPH", 1, "USB devices cannot be watched: %s", std::strerror(errno));
    return kAMDRecoveryError;
  }
  if (!state->stop.valid()) return kAMDNoResourcesError;
  try {
    State* raw = state.get();
    // `keep` holds the State for a thread that stop() has detached and that outlives the watch
    // object.
    state->thread = std::thread([raw, keep = state] {
      // Marks the thread, so that stop() can tell a call from the listener, where a join would
      // wait for itself.
      t_watchThread = raw;
      raw->run();
      t_watchThread = nullptr;
    });
  } catch (...) {
    return kAMDNoResourcesError;
  }
  m_state = std::move(state);
  return kAMDSuccess;
}

void UsbRecoveryWatch::stop() {
  std::shared_ptr<State> state;
  // Emptied first, so a second stop() finds nothing to do and start() can build a new State.
  state.swap(m_state);
  if (!state) return;
  // Must come before the join: the thread may be asleep in poll without a time limit.
  state->stop.raise();
  if (t_watchThread == state.get())
    state->thread.detach();  // stopped from its own listener: it ends once that returns
  else if (state->thread.joinable())
    state->thread.join();
}

}  // namespace imd
}  // namespace mobilebridge
