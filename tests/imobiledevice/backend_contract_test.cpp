// SPDX-License-Identifier: LGPL-2.1-or-later
// Both backends, driven through the bridge's functions, answer the same
// situation with the same result code: unknown handles and connections, a
// device never connected, a connection without a session, and a device
// that has left with its connections. The libimobiledevice backend talks to
// the stand-in usbmuxd and device; its codes are the ones hosts see on real
// phones.
#include "imobiledevice_backend.h"
#include "peer_environment.h"
#include "test_peer.h"

#include <mobilebridge/backend.h>
#include <mobilebridge/bridge.h>
#include <mobilebridge/cftype.h>
#include <mobilebridge/simulated_backend.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Both worlds must mean the same phone by this: the simulated device is created with it, and the
// peer's pair record and detach() are keyed by it.
const char kUdid[] = "00008030-001a2b3c4d5e6f70";

// Counts device callbacks.
struct Heard {
  // Guards `devices`, so the callback may run on whichever thread the backend uses while the test
  // thread waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<am_device*> devices;

  // Records arrivals and departures alike without looking at the message, so an entry's position
  // is its place in the sequence: entry 0 is the first arrival, entry 1 the first departure.
  // `context` has to be the Heard given at subscription, and has to outlive that subscription.
  static void callback(am_device_notification_callback_info* info, void* context) {
    auto* self = static_cast<Heard*>(context);
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->devices.push_back(info->device);
    }
    self->changed.notify_all();
  }
  // Waits until `count` callbacks in total have come and gives the handle of exactly that one,
  // even if later ones are already recorded. `count` starts at 1: waitFor(3) gives devices[2].
  // Null means that 20 seconds passed without it. A callback that came before the wait began still
  // counts, since the predicate is checked first.
  am_device* waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, 20s, [&] { return devices.size() >= count; })) return nullptr;
    return devices[count - 1];
  }
};

// One backend with one phone that can arrive and leave.
class World {
 public:
  // Tests own a world through a pointer to this base, and the derived destructors cancel the
  // subscription and take the backend out of the bridge, so destruction has to reach them.
  virtual ~World() = default;
  virtual void attach() = 0;
  virtual void detach() = 0;
  // From the next arrival on, the device answers a GetValue of "Value" in
  // `domain` with the bytes of `reply`, a dictionary {"Request", "Value"}.
  virtual void answerValue(const std::string& domain, const std::string& reply) = 0;

  bool subscribe() { return AMDeviceNotificationSubscribe(&Heard::callback, 0, 0, &heard, &subscription) == 0; }
  // Moving `events` on before waiting ties the wait to this arrival: after one arrival and one
  // departure it is 2, so the next arrival waits for the third callback and gives its handle.
  am_device* arrive() {
    attach();
    return heard.waitFor(++events);
  }
  // Shares the counter with arrive(), so each callback has to be waited for exactly once; a
  // departure left unawaited would be taken for the next arrival.
  bool depart() {
    detach();
    return heard.waitFor(++events) != nullptr;
  }

  // As a member of the base it is destroyed after the derived destructor has run, so the
  // callback's context still exists while that destructor unsubscribes.
  Heard heard;
  size_t events = 0;
  am_device_notification* subscription = nullptr;
};

class SimulatedWorld : public World {
 public:
  SimulatedWorld() : m_backend(std::make_shared<mobilebridge::SimulatedBackend>()) {
    m_device = m_backend->addDevice(kUdid);
    // The name has to be "Peer Phone" because ValuesTheGateRefusesGiveNoValue expects that text
    // from both backends.
    m_backend->setDomainXml(m_device, "", "<plist><dict><key>DeviceName</key><string>Peer Phone</string></dict></plist>");
    mobilebridge::setBackend(m_backend);
  }
  ~SimulatedWorld() override {
    // Cancelled while the backend is still installed, because the cancellation goes through the
    // bridge, which loses its backend below.
    if (subscription) AMDeviceNotificationUnsubscribe(subscription);
    subscription = nullptr;
    mobilebridge::setBackend(nullptr);
  }
  void attach() override { m_backend->attach(m_device); }
  void detach() override { m_backend->detach(m_device); }
  // The simulated device keeps the domain as these bytes.
  void answerValue(const std::string& domain, const std::string& reply) override {
    // The reply's own "Value" entry thereby becomes the key "Value" of this domain, which is what
    // the gate test asks for, so both worlds present the same hostile value under the same domain
    // and key.
    m_backend->setDomainBytes(m_device, domain, reply);
  }

 private:
  std::shared_ptr<mobilebridge::SimulatedBackend> m_backend;
  am_device* m_device;
};

class ImobiledeviceWorld : public World {
 public:
  ImobiledeviceWorld() {
    // A record left by an earlier world would change how pairing and sessions answer, so the
    // records are cleared before this world sets its own.
    testpeer::clearPairRecords();
    m_peer = std::make_unique<testpeer::Peer>(testpeer::peerDirectory());
    m_peer->setPairRecord(kUdid, "HOST-1");
    // A constructor has no result to give, so the outcome is kept for makeWorld() to check.
    m_started = m_peer->start();
    mobilebridge::setBackend(mobilebridge::makeImobiledeviceBackend());
  }
  ~ImobiledeviceWorld() override {
    if (subscription) AMDeviceNotificationUnsubscribe(subscription);
    subscription = nullptr;
    mobilebridge::setBackend(nullptr);
    // The peer goes last, so that neither the unsubscribe nor the removal of the backend runs
    // against a usbmuxd that has already gone.
    m_peer.reset();
  }
  void attach() override {
    testpeer::Device device = testpeer::phone();
    // Replies are copied in as the device is built, so answerValue() has no effect on a phone that
    // is already attached.
    for (const auto& reply : m_replies) device.lockdownReplies[reply.first] = reply.second;
    m_peer->attach(std::move(device));
  }
  void detach() override { m_peer->detach(kUdid); }
  void answerValue(const std::string& domain, const std::string& reply) override {
    // The key has the form request, domain, key. For the domain "com.apple.mobile.hostile" it is
    // "GetValue:com.apple.mobile.hostile:Value", so a question for DeviceName keeps its normal
    // answer.
    m_replies["GetValue:" + domain + ":Value"] = reply;
  }
  bool started() const { return m_started; }

 private:
  std::unique_ptr<testpeer::Peer> m_peer;
  std::map<std::string, std::string> m_replies;
  bool m_started = false;
};

// What an operation is called on.
struct Target {
  // enter() fills in as much as the situation reaches and the rest stays null or 0, so a case may
  // only be listed under situations that give it the handles it uses.
  am_device* device = nullptr;
  uint32_t connection = 0;
  uint32_t fileService = 0;  // the service connection `files` was opened on
  AFCConnectionRef files = nullptr;
  AFCDirectoryRef directory = nullptr;
  AFCDictionaryRef info = nullptr;
  am_recovery_device* recovery = nullptr;
};

// Apart from Unknown these build on one another: enter() passes through NotConnected, NoSession
// and Live on the way to Departed and returns at the one asked for.
enum class Situation { Unknown, NotConnected, NoSession, Live, Departed };

const char* nameOf(Situation situation) {
  switch (situation) {
    case Situation::Unknown: return "handles never given out";
    case Situation::NotConnected: return "device never connected";
    case Situation::NoSession: return "no session";
    case Situation::Live: return "open connections";
    case Situation::Departed: return "device left";
  }
  return "?";
}

struct Case {
  Situation situation;
  const char* operation;
  std::function<int(const Target&)> call;
  int expected;
};

plist_t text(const char* value) { return plist_new_string(value); }

// Calls `call` with a string node made of `value` and frees it.
int withText(const char* value, const std::function<int(plist_t)>& call) {
  plist_t node = text(value);
  const int result = call(node);
  plist_free(node);
  return result;
}

// The connection number is dropped because the situations that use this expect a failure, which
// leaves nothing to close.
int startService(const Target& t, bool secure) {
  uint32_t connection = 0;
  return withText("com.apple.mobile.notification_proxy", [&](plist_t name) {
    return secure ? AMDeviceSecureStartService(t.device, name, nullptr, &connection)
                  : AMDeviceStartService(t.device, name, &connection);
  });
}

// The nested calls keep both nodes alive until AMDeviceSetValue has returned, and free them
// whatever its result is.
int setValue(const Target& t) {
  return withText("DeviceName", [&](plist_t key) {
    return withText("Renamed", [&](plist_t value) { return AMDeviceSetValue(t.device, nullptr, key, value); });
  });
}

void notified(const void*, void*) {}

// Operations on a device handle that share one code within a situation. AMDeviceConnect is left
// out because on a device that is merely not connected it is the call that succeeds; allCases()
// adds it where it has to fail.
std::vector<Case> deviceCases(Situation s, int expected) {
  return {
      {s, "AMDevicePair", [](const Target& t) { return AMDevicePair(t.device); }, expected},
      {s, "AMDeviceValidatePairing", [](const Target& t) { return AMDeviceValidatePairing(t.device); }, expected},
      {s, "AMDeviceStartSession", [](const Target& t) { return AMDeviceStartSession(t.device); }, expected},
      {s, "AMDeviceSetValue", setValue, expected},
      {s, "AMDeviceStartService", [](const Target& t) { return startService(t, false); }, expected},
      {s, "AMDeviceSecureStartService", [](const Target& t) { return startService(t, true); }, expected},
  };
}

// `closing` is apart from `expected` because giving up a connection still succeeds after the
// device has left, while any use of it gives kAMDNotConnectedError. For a number never given out
// both are kAMDNotFoundError.
std::vector<Case> connectionCases(Situation s, int expected, int closing) {
  // The lambdas outlive this function, so they capture the pointer by copy; it stays good because
  // it refers to a string literal.
  const char* name = "com.apple.itunes-mobdev.syncDidFinish";
  return {
      {s, "AMDServiceConnectionSendMessage",
       [](const Target& t) {
         plist_t message = plist_new_dict();
         const int result = AMDServiceConnectionSendMessage(t.connection, message, 100);
         plist_free(message);
         return result;
       },
       expected},
      {s, "AMDServiceConnectionReceiveMessage",
       [](const Target& t) {
         plist_t message = nullptr;
         int format = 0;
         const int result = AMDServiceConnectionReceiveMessage(t.connection, &message, &format);
         plist_free(message);
         return result;
       },
       expected},
      {s, "AMDObserveNotification",
       [name](const Target& t) { return withText(name, [&](plist_t n) { return AMDObserveNotification(t.connection, n); }); },
       expected},
      {s, "AMDListenForNotifications",
       [](const Target& t) { return AMDListenForNotifications(t.connection, notified, nullptr); }, expected},
      {s, "AMDPostNotification",
       [name](const Target& t) {
         return withText(name, [&](plist_t n) { return AMDPostNotification(t.connection, n, nullptr); });
       },
       expected},
      {s, "AFCConnectionOpen",
       [](const Target& t) {
         AFCConnectionRef files = nullptr;
         return AFCConnectionOpen(t.connection, 0, &files);
       },
       expected},
      {s, "AMDServiceConnectionInvalidate", [](const Target& t) { return AMDServiceConnectionInvalidate(t.connection); },
       closing},
  };
}

// The paths need not exist on the device: the rows are used with unknown handles and departed
// devices, where the handle or the departure decides the code.
std::vector<Case> fileCases(Situation s, int expected, int closing) {
  return {
      {s, "AFCDirectoryCreate", [](const Target& t) { return AFCDirectoryCreate(t.files, "/Photos"); }, expected},
      {s, "AFCDirectoryOpen",
       [](const Target& t) {
         AFCDirectoryRef directory = nullptr;
         return AFCDirectoryOpen(t.files, "/", &directory);
       },
       expected},
      {s, "AFCFileInfoOpen",
       [](const Target& t) {
         AFCDictionaryRef info = nullptr;
         return AFCFileInfoOpen(t.files, "/", &info);
       },
       expected},
      {s, "AFCFileRefOpen",
       [](const Target& t) {
         AFCFileRef file = 0;
         return AFCFileRefOpen(t.files, "/com.apple.itunes.lock_sync", 2, &file);
       },
       expected},
      {s, "AFCRenamePath", [](const Target& t) { return AFCRenamePath(t.files, "/a", "/b"); }, expected},
      {s, "AFCConnectionClose", [](const Target& t) { return AFCConnectionClose(t.files); }, closing},
  };
}

// Directory and file-information listings: `reading` is what reading a
// directory gives, `other` what the other three give.
std::vector<Case> listingCases(Situation s, int reading, int other) {
  return {
      {s, "AFCDirectoryRead",
       [](const Target& t) {
         char* entry = nullptr;
         return AFCDirectoryRead(t.files, t.directory, &entry);
       },
       reading},
      {s, "AFCDirectoryClose", [](const Target& t) { return AFCDirectoryClose(t.files, t.directory); }, other},
      {s, "AFCKeyValueRead",
       [](const Target& t) {
         char* key = nullptr;
         char* value = nullptr;
         return AFCKeyValueRead(t.info, &key, &value);
       },
       other},
      {s, "AFCKeyValueClose", [](const Target& t) { return AFCKeyValueClose(t.info); }, other},
  };
}

// Builds the table one situation after another, though no row relies on the order, since the test
// enters and leaves the situation for each row. It comes to 67 rows, 26 of them for unknown
// handles.
std::vector<Case> allCases() {
  std::vector<Case> cases;
  auto add = [&](std::vector<Case> more) { cases.insert(cases.end(), more.begin(), more.end()); };
  const Situation unknown = Situation::Unknown;
  add({{unknown, "AMDeviceConnect", [](const Target& t) { return AMDeviceConnect(t.device); }, kAMDNotFoundError}});
  add(deviceCases(unknown, kAMDNotFoundError));
  add(connectionCases(unknown, kAMDNotFoundError, kAMDNotFoundError));
  add(fileCases(unknown, kAMDNotFoundError, kAMDNotFoundError));
  add(listingCases(unknown, kAMDNotFoundError, kAMDNotFoundError));
  // Recovery operations appear under Unknown only, as enter() sets `recovery` in no other
  // situation.
  add({{unknown, "AMRecoveryModeDeviceSetAutoBoot",
        [](const Target& t) { return AMRecoveryModeDeviceSetAutoBoot(t.recovery, 1); }, kAMDNotFoundError},
       {unknown, "AMRecoveryModeDeviceReboot", [](const Target& t) { return AMRecoveryModeDeviceReboot(t.recovery); },
        kAMDNotFoundError}});

  add(deviceCases(Situation::NotConnected, kAMDNotConnectedError));
  // Only operations that need a session belong here. Pairing, validating and starting a session
  // are what a connected device without one may do, so they have no row.
  add({{Situation::NoSession, "AMDeviceSetValue", setValue, kAMDSessionInactiveError},
       {Situation::NoSession, "AMDeviceStartService", [](const Target& t) { return startService(t, false); },
        kAMDSessionInactiveError},
       {Situation::NoSession, "AMDeviceSecureStartService", [](const Target& t) { return startService(t, true); },
        kAMDSessionInactiveError}});

  // Listings never given out on a connection that is open; the service
  // connection a file-service connection was opened on belongs to it, and
  // closes with it.
  const Situation live = Situation::Live;
  // The file connection is good here, so kAMDNotFoundError shows that the listing handle itself is
  // looked up and not just its connection.
  add(listingCases(live, kAMDNotFoundError, kAMDNotFoundError));
  add({{live, "AMDServiceConnectionSendMessage on the file service's connection",
        [](const Target& t) {
          plist_t message = plist_new_dict();
          // The number is still known while `files` is open, hence "not connected" and not "not
          // found"; it turns into "not found" once `files` is closed, as the last row of this
          // group shows.
          const int result = AMDServiceConnectionSendMessage(t.fileService, message, 100);
          plist_free(message);
          return result;
        },
        kAMDNotConnectedError},
       {live, "AMDServiceConnectionReceiveMessage on the file service's connection",
        [](const Target& t) {
          plist_t message = nullptr;
          const int result = AMDServiceConnectionReceiveMessage(t.fileService, &message, nullptr);
          plist_free(message);
          return result;
        },
        kAMDNotConnectedError},
       {live, "AFCConnectionOpen on the file service's connection again",
        [](const Target& t) {
          AFCConnectionRef again = nullptr;
          return AFCConnectionOpen(t.fileService, 0, &again);
        },
        kAMDInvalidArgumentError},
       {live, "AMDServiceConnectionSendMessage once the file-service connection closed",
        [](const Target& t) {
          // The row means something only if the close succeeded. A failed close is returned in
          // place of the send's result, and so shows up as the wrong code.
          const int closed = AFCConnectionClose(t.files);
          if (closed != 0) return closed;
          plist_t message = plist_new_dict();
          const int result = AMDServiceConnectionSendMessage(t.fileService, message, 100);
          plist_free(message);
          return result;
        },
        kAMDNotFoundError}});

  // A departed device keeps a known handle, so its code is kAMDNotConnectedError where a handle
  // never given out gives kAMDNotFoundError.
  const Situation departed = Situation::Departed;
  add({{departed, "AMDeviceConnect", [](const Target& t) { return AMDeviceConnect(t.device); },
        kAMDNotConnectedError}});
  add(deviceCases(departed, kAMDNotConnectedError));
  add(connectionCases(departed, kAMDNotConnectedError, kAMDSuccess));
  add(fileCases(departed, kAMDNotConnectedError, kAMDSuccess));
  // A listing was read whole when it was opened: it is read and closed as
  // before; a directory is read through its connection, which left.
  add(listingCases(departed, kAMDNotConnectedError, kAMDSuccess));
  return cases;
}

class BackendContractTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<World> makeWorld() {
    if (std::string(GetParam()) == "simulated") return std::make_unique<SimulatedWorld>();
    auto world = std::make_unique<ImobiledeviceWorld>();
    // EXPECT and not ASSERT, because ASSERT macros return without a value and this function has to
    // return a world.
    EXPECT_TRUE(world->started());
    return world;
  }

  // Brings the world into `situation` and gives what the operation is
  // called on; false when the world could not get there.
  bool enter(World& world, Situation situation, Target* target) {
    // Addresses of these serve as handles that no backend gave out: distinct and not null, so only
    // a lookup can refuse them. They are static so that the addresses stay good after the return.
    // Slots 0 to 4 are the device, file connection, recovery device, directory and information
    // listing.
    static int local[5];
    // Set for each situation, so that Live gets listings never given out; only Departed replaces
    // them with opened ones.
    target->directory = reinterpret_cast<AFCDirectoryRef>(&local[3]);
    target->info = reinterpret_cast<AFCDictionaryRef>(&local[4]);
    if (situation == Situation::Unknown) {
      target->device = reinterpret_cast<am_device*>(&local[0]);
      target->connection = 4242;
      target->files = reinterpret_cast<AFCConnectionRef>(&local[1]);
      target->recovery = reinterpret_cast<am_recovery_device*>(&local[2]);
      return true;
    }
    // From here each step builds on the one before, and the function returns as soon as the
    // situation asked for is reached.
    target->device = world.arrive();
    if (!target->device) return false;
    if (situation == Situation::NotConnected) return true;
    if (AMDeviceConnect(target->device) != 0) return false;
    if (situation == Situation::NoSession) return true;
    if (AMDeviceStartSession(target->device) != 0) return false;
    plist_t proxy = text("com.apple.mobile.notification_proxy");
    plist_t files = text("com.apple.afc");
    // The chain stops at the first failure, but its result is looked at only after both nodes have
    // been freed.
    const bool started = AMDeviceStartService(target->device, proxy, &target->connection) == 0 &&
                         AMDeviceStartService(target->device, files, &target->fileService) == 0 &&
                         AFCConnectionOpen(target->fileService, 0, &target->files) == 0;
    plist_free(proxy);
    plist_free(files);
    if (!started) return false;
    if (situation == Situation::Live) return true;
    // The listings have to be opened while the device is there, so the departure comes last in the
    // chain.
    return AFCDirectoryOpen(target->files, "/", &target->directory) == 0 &&
           AFCFileInfoOpen(target->files, "/", &target->info) == 0 && world.depart();
  }

  // Leaves the situation: a device still there leaves, with every hold on it.
  bool leave(World& world, Situation situation) {
    // Unknown attached no phone and Departed has already detached it; another depart() would wait
    // out its timeout for a callback that does not come.
    if (situation == Situation::Unknown || situation == Situation::Departed) return true;
    return world.depart();
  }
};

// One world serves the whole table, so whatever a row leaves behind must not change the next. The
// phone arrives and leaves 41 times, once for each row that is not about unknown handles.
TEST_P(BackendContractTest, EverySituationGivesTheCodeOfARealPhone) {
  auto world = makeWorld();
  ASSERT_TRUE(world->subscribe());
  for (const Case& c : allCases()) {
    SCOPED_TRACE(std::string(nameOf(c.situation)) + ": " + c.operation);
    Target target;
    // Stops the test, because a missed step would put the world's callback count out of step for
    // the rows after it.
    ASSERT_TRUE(enter(*world, c.situation, &target));
    const int result = c.call(target);
    EXPECT_EQ(static_cast<uint32_t>(result), static_cast<uint32_t>(c.expected)) << mobilebridge::describeResult(result);
    ASSERT_TRUE(leave(*world, c.situation));
  }
}

// A value the device answers with passes the parsing gate on both backends:
// one nested too deeply, or one whose shared references expand too far, is
// refused (no value, nothing crashes) and the device answers on.
TEST_P(BackendContractTest, ValuesTheGateRefusesGiveNoValue) {
  // `links` is the length of a chain of containers and `width` the number of references each makes
  // to the next: width 1 only nests, width 2 doubles the expanded size with each link.
  struct Hostile {
    const char* name;
    size_t links;
    int width;
  };
  // The two rows meet different limits: the first is deep without expanding, the second is just 40
  // links long but comes to 2^40, about 1.1 trillion, nodes if each reference is followed.
  const Hostile cases[] = {{"nested 200,000 deep", 200000, 1}, {"2^40 nodes by reference", 40, 2}};
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = makeWorld();
    const std::string domain = "com.apple.mobile.hostile";
    // Set before the arrival, because the libimobiledevice world hands its replies to the device
    // as it attaches it.
    world->answerValue(domain, testpeer::hostileReply("GetValue", c.links, c.width));
    ASSERT_TRUE(world->subscribe());
    am_device* device = world->arrive();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(AMDeviceConnect(device), 0);
    plist_t domainName = text(domain.c_str());
    plist_t key = text("Value");
    // Null would also come from a broken connection; the DeviceName read below, on the same
    // connection, tells a refusal from that.
    EXPECT_EQ(AMDeviceCopyValue(device, domainName, key), nullptr);
    plist_free(domainName);
    plist_free(key);
    plist_t nameKey = text("DeviceName");
    plist_t name = AMDeviceCopyValue(device, nullptr, nameKey);
    EXPECT_EQ(plistStringText(name), "Peer Phone");
    plist_free(name);
    plist_free(nameKey);
    AMDeviceDisconnect(device);
    ASSERT_TRUE(world->depart());
  }
}

// The name is both the parameter makeWorld() compares and the suffix of the test's name, so it may
// hold only letters and digits. Any name but "simulated" selects the libimobiledevice world.
INSTANTIATE_TEST_SUITE_P(Backends, BackendContractTest, ::testing::Values("simulated", "imobiledevice"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
