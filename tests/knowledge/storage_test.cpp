// SPDX-License-Identifier: LGPL-2.1-or-later
// Storage usage from asset-metrics messages (binary property lists).
#include "knowledge_fixture.h"

#include <plist/plist.h>

#include <functional>
#include <random>
#include <string>

namespace {

// Builds a message in the test, the way a host hands it in.
class Plist {
 public:
  // Takes over the node, and the destructor frees it with everything below it. A node that has
  // been put into another dictionary must not be wrapped as well, because its parent already frees
  // it.
  explicit Plist(plist_t node) : m_node(node) {}
  ~Plist() {
    if (m_node) plist_free(m_node);
  }
  // Two wrappers with the same node would free it twice, so copying is ruled out.
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;
  // Lends the node without giving it up. The pointer is good only as long as the wrapper lives.
  plist_t get() const { return m_node; }
  plist_t release() {
    plist_t n = m_node;
    m_node = nullptr;
    return n;
  }
  std::string toBinary() const { return testsupport::binaryPlist(m_node); }

 private:
  plist_t m_node;
};

// A category dictionary with a physical size and optional extras.
plist_t category(uint64_t physical, std::function<void(plist_t)> more = nullptr) {
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of each item set into it. That is why these helpers build whole
  // trees from bare nodes and only the outermost one has to be freed.
  plist_dict_set_item(dict, "_PhysicalSize", plist_new_uint(physical));
  // Runs after the size has been set, so the callback can replace "_PhysicalSize" as well as add
  // keys.
  if (more) more(dict);
  return dict;
}

std::string message(plist_t params) {
  // The wrapper owns "params" once it has been inserted and frees it on return, after the bytes
  // were made. Callers must not use the node again and have to build a new one for a second
  // message.
  Plist top(plist_new_dict());
  plist_dict_set_item(top.get(), "Params", params);
  return top.toBinary();
}

void send(IPod& device, const std::string& bytes) {
  // The length is passed separately because a binary property list may contain zero bytes.
  device.setAssetMetrics(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

struct Usage {
  double app, data, userData, logs, audio, video, photo, book, total, free, used;
  // Exact comparison of doubles works for these figures because the sizes are divided by 1024, a
  // power of two, which leaves the small values used here without rounding.
  bool operator==(const Usage& o) const {
    return app == o.app && data == o.data && userData == o.userData && logs == o.logs && audio == o.audio &&
           video == o.video && photo == o.photo && book == o.book && total == o.total && free == o.free &&
           used == o.used;
  }
};

Usage usage(IPod& d) {
  // The values are matched to the fields by position alone. All are doubles, so two getters in the
  // wrong order would still compile.
  return {d.getUsedAppSpaceKB(),   d.getUsedDataSpaceKB(),  d.getUsedUserDataSpaceKB(), d.getUsedLogsSpaceKB(),
          d.getUsedAudioSpaceKB(), d.getUsedVideoSpaceKB(), d.getUsedPhotoSpaceKB(),    d.getUsedBookSpaceKB(),
          d.getUsedTotalSpaceKB(), d.getUsedFreeSpaceKB(),  d.getUsedSize(0)};
}

// A message with every category the counters use, each with its own size.
plist_t fullParams() {
  // Sizes are in bytes, so a factor of 1024 makes the expected KB a whole number. Media and Photo
  // get an odd 999 of their own: if a counter added a parent's size to its children, the result
  // would no longer be whole.
  plist_t params = category(1000 * 1024, [](plist_t p) {
    plist_dict_set_item(p, "_FreeSize", plist_new_uint(400 * 1024));
    plist_dict_set_item(p, "_Count", plist_new_uint(9));
    plist_dict_set_item(p, "Application", category(1024));
    plist_dict_set_item(p, "Book", category(2 * 1024));
    plist_dict_set_item(p, "Data", category(3 * 1024));
    plist_dict_set_item(p, "Media", category(999, [](plist_t m) {
      plist_dict_set_item(m, "Music", category(10 * 1024));
      plist_dict_set_item(m, "iTunesU", category(20 * 1024));
      plist_dict_set_item(m, "VoiceMemo", category(5000 * 1024));  // only the root's counts
      plist_dict_set_item(m, "Movie", category(100 * 1024));
      plist_dict_set_item(m, "HomeVideo", category(200 * 1024));
      plist_dict_set_item(m, "MusicVideo", category(300 * 1024));
    }));
    plist_dict_set_item(p, "VoiceMemo", category(40 * 1024));
    plist_dict_set_item(p, "Photo", category(999, [](plist_t ph) {
      plist_dict_set_item(ph, "CameraRoll", category(7 * 1024));
      plist_dict_set_item(ph, "Photo", category(8 * 1024));
    }));
    plist_dict_set_item(p, "Ringtone", category(3));
    plist_dict_set_item(p, "UserData", category(11 * 1024));
    plist_dict_set_item(p, "Logs", category(12 * 1024));
  });
  // The caller receives the tree and must hand it to a message, a dictionary or a wrapper that
  // frees it.
  return params;
}

// Audio is Music 10, iTunesU 20, the root's VoiceMemo 40 and the 3 bytes of Ringtone. Video is 100
// + 200 + 300, photo is 7 + 8, and used is the total of 1000 less 400 free. The VoiceMemo of 5000
// under Media appears nowhere.
const Usage kFullUsage = {1, 3, 11, 12, 10 + 20 + 40 + 3.0 / 1024, 600, 15, 2, 1000, 400, 600};

}  // namespace

TEST(StorageUsage, EverythingIsZeroBeforeTheFirstMessage) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  EXPECT_EQ(usage(device), (Usage{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(device.getSize("", "", 1), 0u);
}

TEST(StorageUsage, CategoriesAreTakenAtTheirDepth) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  // Has to exist before the message is sent, as the log lines are written during that call.
  testsupport::LogCapture log;
  send(device, message(fullParams()));
  EXPECT_EQ(usage(device), kFullUsage);
  EXPECT_TRUE(log.contains("IPOD", 1, "Received a asset message"));
  EXPECT_TRUE(log.contains("ATH", 1, "setAssetMetrics finished"));
}

TEST(StorageUsage, RootSizesOnly) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  // 2048 bytes in all and 1024 free give 2, 1 and 1 KB. The root figures do not depend on
  // categories being present.
  send(device, message(category(2048, [](plist_t p) { plist_dict_set_item(p, "_FreeSize", plist_new_uint(1024)); })));
  EXPECT_EQ(usage(device), (Usage{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1}));
}

TEST(StorageUsage, GetSizeSelectsFieldsAndDescends) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  send(device, message(fullParams()));
  // The last argument picks the number: 0 is the free size, 1 the physical size, 2 the count and 3
  // the purgeable size. Results are bytes or a plain count, not KB.
  EXPECT_EQ(device.getSize("", "", 0), 400u * 1024);
  EXPECT_EQ(device.getSize("  ", "Music", 1), 1000u * 1024);  // a blank first name stops at the root
  EXPECT_EQ(device.getSize("", "", 2), 9u);
  EXPECT_EQ(device.getSize("", "", 3), 0u);
  EXPECT_EQ(device.getSize("Media", "Music", 1), 10u * 1024);
  EXPECT_EQ(device.getSize("Media", " ", 1), 999u);
  EXPECT_EQ(device.getSize("Media", "Nothing", 1), 0u);
  EXPECT_EQ(device.getSize(" Media", "", 1), 0u);  // looked up exactly as given
  // An unknown category gives 0 for the valid selectors and for those on either side, so a caller
  // cannot tell a missing category from one of size 0.
  for (int field = -1; field <= 4; ++field) EXPECT_EQ(device.getSize("Unknown", "", field), 0u) << field;
  EXPECT_EQ(device.getSize("", "", 4), 0u);
  EXPECT_EQ(device.getSize("", "", -1), 0u);
}

TEST(StorageUsage, KeysAndValuesOfOtherTypesAreIgnored) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  plist_t params = plist_new_dict();
  // A size counts only when stored as an unsigned integer. The text "4096" and the real number
  // 1024.0 are not converted, so total and free stay 0, while "_Count" in the same dictionary is
  // still read.
  plist_dict_set_item(params, "_PhysicalSize", plist_new_string("4096"));
  plist_dict_set_item(params, "_FreeSize", plist_new_real(1024.0));
  plist_dict_set_item(params, "_Count", plist_new_uint(3));
  plist_dict_set_item(params, "_Other", plist_new_uint(77));
  plist_dict_set_item(params, "_Application", category(5 * 1024));  // "_" keys are never categories
  plist_dict_set_item(params, "Book", plist_new_uint(8 * 1024));     // not a dictionary
  plist_dict_set_item(params, "Logs", category(0, [](plist_t l) {
    // Replaces the size that category() has just set, leaving a value of the wrong type under the
    // right key.
    plist_dict_set_item(l, "_PhysicalSize", plist_new_bool(1));
    plist_dict_set_item(l, "_PurgeableSize", plist_new_uint(6));
  }));
  send(device, message(params));
  // Usage alone would also be all 0 if the message had been rejected. The count of 3 and the
  // purgeable size of 6 checked next show that it was applied.
  EXPECT_EQ(usage(device), (Usage{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(device.getSize("", "", 2), 3u);
  EXPECT_EQ(device.getSize("Logs", "", 3), 6u);
  EXPECT_EQ(device.getSize("Logs", "", 1), 0u);
  EXPECT_EQ(device.getSize("_Application", "", 1), 0u);
  EXPECT_EQ(device.getSize("Book", "", 1), 0u);
}

TEST(StorageUsage, ASecondMessageReplacesItsCategoriesAndKeepsTheOthers) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  send(device, message(fullParams()));
  // Media comes again with only Music; Book is missing altogether.
  send(device, message(category(500 * 1024, [](plist_t p) {
    plist_dict_set_item(p, "Media", category(1, [](plist_t m) { plist_dict_set_item(m, "Music", category(50 * 1024)); }));
    plist_dict_set_item(p, "Application", category(4 * 1024));
  })));
  // Starts from the figures of the first message, so what is not changed below, such as photo and
  // logs, is expected to survive the second one.
  Usage expected = kFullUsage;
  expected.app = 4;
  expected.audio = 50 + 40 + 3.0 / 1024;  // iTunesU went with the old Media subtree
  // A category that is sent again replaces its old subtree as a whole. Merging happens only among
  // the names directly under the root, so the three video entries vanish along with the old Media.
  expected.video = 0;
  expected.total = 500;
  expected.free = 0;  // the root's numbers start again
  // 500 in total with no free size given counts as 500 used.
  expected.used = 500;
  EXPECT_EQ(usage(device), expected);
  EXPECT_EQ(device.getUsedBookSpaceKB(), 2.0);  // Book's subtree is still there
}

TEST(StorageUsage, FreeSizeAboveThePhysicalSizeGivesNoUsedSpace) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  send(device, message(category(1024, [](plist_t p) { plist_dict_set_item(p, "_FreeSize", plist_new_uint(4096)); })));
  EXPECT_EQ(device.getUsedTotalSpaceKB(), 1.0);
  EXPECT_EQ(device.getUsedFreeSpaceKB(), 4.0);
  // The difference would be 1 - 4 = -3 KB and is held at 0. The argument 123 does not show in the
  // result.
  EXPECT_EQ(device.getUsedSize(123), 0.0);
}

TEST(StorageUsage, LargeSizesKeepTheirUnsignedValue) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  // This is 2^64 - 1024. Read as a signed number it would be -1024, and the total would come out
  // as -1 KB.
  const uint64_t big = 0xFFFFFFFFFFFFFC00ull;
  send(device, message(category(big, [](plist_t p) {
    plist_dict_set_item(p, "Ringtone", category(1024));
    plist_dict_set_item(p, "Media", category(0, [](plist_t m) { plist_dict_set_item(m, "Music", category(2048)); }));
  })));
  EXPECT_EQ(device.getSize("", "", 1), big);
  // A double has too few digits for this value and rounds it to 2^64. The expected side makes the
  // same conversion, so both agree, and the exact value is checked through getSize() above.
  EXPECT_EQ(device.getUsedTotalSpaceKB(), static_cast<double>(big) / 1024);
  // 1024 bytes of Ringtone and 2048 of Music make 3 KB, unaffected by the huge root.
  EXPECT_EQ(device.getUsedAudioSpaceKB(), 3.0);
}

TEST(StorageUsage, MessagesThatDoNotApplyChangeNothing) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  const std::string good = message(fullParams());
  send(device, good);

  Plist noParams(plist_new_dict());
  // A complete set of categories under the wrong key, so applying it by mistake would be possible.
  // The array below wraps the same content for the same reason.
  plist_dict_set_item(noParams.get(), "Other", fullParams());
  Plist paramsNotADict(plist_new_dict());
  plist_dict_set_item(paramsNotADict.get(), "Params", plist_new_uint(5));
  Plist array(plist_new_array());
  plist_array_append_item(array.get(), fullParams());

  // Created after the first good message, whose log lines are therefore not part of the counts at
  // the end.
  testsupport::LogCapture log;
  for (const std::string& bad : {noParams.toBinary(), paramsNotADict.toBinary(), array.toBinary(),
                                 std::string("bplist00"), std::string("not a plist at all"), std::string()}) {
    // The device still holds the figures of the good message, so a parser that clears the old tree
    // before it has checked the new one would fail here.
    send(device, bad);
    EXPECT_EQ(usage(device), kFullUsage);
  }
  // Every truncation of a good message.
  for (size_t n = 0; n < good.size(); ++n) {
    send(device, good.substr(0, n));
    ASSERT_EQ(usage(device), kFullUsage) << n;
  }
  // A negative length is a message that does not parse.
  device.setAssetMetrics(reinterpret_cast<const unsigned char*>(good.data()), -1);
  EXPECT_EQ(usage(device), kFullUsage);
  // Six bad messages and the negative length make 7, and the truncations add one per byte of the
  // good message. Both lines are expected each time, so "finished" does not mean that a message
  // was applied.
  EXPECT_EQ(log.count("Received a asset message"), 7u + good.size());
  EXPECT_EQ(log.count("setAssetMetrics finished"), 7u + good.size());
}

TEST(StorageUsage, RandomAndCorruptedBytesNeverCrash) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  const std::string good = message(fullParams());
  // A fixed seed makes each run try the same bytes, so a failing round can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    // Even rounds damage a good message in up to 8 places, which keeps most of its structure. Odd
    // rounds use 1 to 300 random bytes.
    if (round % 2 == 0) {
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
    } else {
      bytes.assign(1 + random() % 300, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      // Every second random round gets the binary header, so that it is not turned away at the
      // first bytes. If fewer than 8 bytes are there, replace() takes what exists and the text
      // becomes the header alone.
      if (round % 4 == 1) bytes.replace(0, 8, "bplist00");
    }
    send(device, bytes);
  }
  // A good message still applies afterwards.
  send(device, good);
  // A damaged message may still parse and change the figures, so nothing is checked inside the
  // loop. The good message names all categories the counters use and thereby replaces whatever was
  // left behind.
  EXPECT_EQ(usage(device), kFullUsage);
}

TEST(StorageUsage, NullMessageIsLoggedAndIgnored) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  send(device, message(fullParams()));
  testsupport::LogCapture log;
  // The pointer is tested regardless of the length, here 100. This path logs an error and returns
  // without the "finished" line, unlike bytes that fail to parse.
  device.setAssetMetrics(nullptr, 100);
  EXPECT_TRUE(log.contains("ATH", 2, "setAssetMetrics error pData is NULL"));
  EXPECT_EQ(log.count("setAssetMetrics finished"), 0u);
  EXPECT_EQ(usage(device), kFullUsage);
}

TEST(StorageUsage, ParserParamsFillsAGivenNode) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  IPod::DeviceSizeInfo node;
  // A node that already has content, to show what stays: "Kept" is not in the parameters, while
  // "Media" is and must be replaced. The first value of the initialiser is the physical size and
  // the fourth the count.
  node.children.insert("Kept", IPod::DeviceSizeInfo{5, 0, 0, 0, {}});
  node.children.insert("Media", IPod::DeviceSizeInfo{6, 0, 0, 0, {}});
  node.count = 42;
  Plist params(fullParams());
  // The wrapper still owns the tree and frees it at the end of the test, so the call only reads
  // from it.
  device.parserParams(params.get(), node);
  EXPECT_EQ(node.physicalSize, 1000u * 1024);
  EXPECT_EQ(node.count, 9u);
  EXPECT_EQ(node.children.value("Kept").physicalSize, 5u);
  EXPECT_EQ(node.children.value("Media").physicalSize, 999u);
  EXPECT_EQ(node.children.value("Media").children.value("Movie").physicalSize, 100u * 1024);
  EXPECT_EQ(device.getUsedTotalSpaceKB(), 0.0);  // the device's own tree is untouched

  // Four different values, so a partial reset by either of the two calls below would be visible in
  // the fields that are checked.
  IPod::DeviceSizeInfo untouched{1, 2, 3, 4, {}};
  device.parserParams(nullptr, untouched);
  Plist notADict(plist_new_uint(1));
  device.parserParams(notADict.get(), untouched);
  EXPECT_EQ(untouched.physicalSize, 1u);
  EXPECT_EQ(untouched.count, 4u);
}

TEST(StorageUsage, DeepCategoryTrees) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  plist_t params = category(1);
  plist_t inner = params;
  // Hangs 200 nested "Data" dictionaries below the root, each with its depth as its size,
  // beginning with 0.
  for (int depth = 0; depth < 200; ++depth) {
    plist_t child = category(depth);
    plist_dict_set_item(inner, "Data", child);
    // The child now belongs to its parent, but the pointer remains valid for adding the next
    // level.
    inner = child;
  }
  send(device, message(params));
  // The first "Data" has size 0 and the one inside it size 1, so this reads the second level. The
  // data counter takes the first level only and stays at 0.
  EXPECT_EQ(device.getSize("Data", "Data", 1), 1u);
  EXPECT_EQ(device.getUsedDataSpaceKB(), 0.0);
  EXPECT_EQ(device.getUsedTotalSpaceKB(), 1.0 / 1024);
}

TEST(StorageUsage, FetchSectionSizeReadsOnePhysicalSize) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  Plist params(fullParams());
  // A key that contains a dot itself. Only the first dot of a path separates names, so
  // "Dotted.a.b" means the key "a.b" inside "Dotted".
  plist_dict_set_item(params.get(), "Dotted", category(5, [](plist_t d) {
    plist_dict_set_item(d, "a.b", category(77));
  }));
  plist_dict_set_item(params.get(), "Texty", category(0, [](plist_t d) {
    plist_dict_set_item(d, "_PhysicalSize", plist_new_string("12"));
  }));
  // The result is written only when a size was found. A missing name, an empty name on either side
  // of the dot and a size stored as text all leave it alone, so callers must set a start value.
  const struct {
    const char* path;
    uint64_t result;  // 123456 when left unchanged
  } cases[] = {
      {"Book", 2 * 1024},    {"Media.Music", 10 * 1024}, {"Media", 999},      {"Dotted.a.b", 77},
      {"Missing", 123456},   {"Media.Missing", 123456},  {"Book.", 123456},   {"", 123456},
      {".Book", 123456},     {"Texty", 123456},          {"Ringtone.x", 123456},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so a value written by an earlier path cannot be mistaken for this
    // one's result.
    uint64_t result = 123456;
    device.fetchSectionSize(params.get(), c.path, result);
    EXPECT_EQ(result, c.result) << c.path;
  }
  uint64_t result = 7;
  device.fetchSectionSize(nullptr, "Book", result);
  device.fetchSectionSize(params.get(), nullptr, result);
  EXPECT_EQ(result, 7u);
}

TEST(StorageUsage, CategoryNamesOfAnyLengthAreFound) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  const std::string longName(256, 'k'), longerName(70000, 'n');
  plist_t params = fullParams();
  plist_dict_set_item(params, longName.c_str(), category(77));
  plist_dict_set_item(params, longerName.c_str(), category(88, [&](plist_t d) {
    plist_dict_set_item(d, longName.c_str(), category(99));
  }));
  Plist tree(plist_copy(params));
  testsupport::LogCapture log;
  send(device, message(params));
  EXPECT_EQ(usage(device), kFullUsage);
  EXPECT_EQ(device.getSize(QString::fromStdString(longName), "", 1), 77u);
  EXPECT_EQ(device.getSize(QString::fromStdString(longerName), "", 1), 88u);
  EXPECT_EQ(device.getSize(QString::fromStdString(longerName), QString::fromStdString(longName), 1), 99u);
  EXPECT_FALSE(log.contains("IPOD", 1, "setAssetMetrics skipped"));

  // A tree libplist built keeps names up to the stated limit and says how
  // many it skipped.
  IPod::DeviceSizeInfo node;
  testsupport::LogCapture treeLog;
  device.parserParams(tree.get(), node);
  EXPECT_EQ(node.children.value(QString::fromStdString(longName)).physicalSize, 77u);
  EXPECT_FALSE(node.children.contains(QString::fromStdString(longerName)));
  EXPECT_TRUE(treeLog.contains("IPOD", 1, "parserParams skipped keys longer than 65536 bytes: 1"));
}

TEST(StorageUsage, SumsStopAtTheLargestValueInsteadOfWrapping) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  const uint64_t huge = UINT64_MAX - 10;
  plist_t params = category(1024, [&](plist_t p) {
    plist_dict_set_item(p, "Media", category(0, [&](plist_t m) {
      plist_dict_set_item(m, "Music", category(huge));
      plist_dict_set_item(m, "iTunesU", category(huge));
      plist_dict_set_item(m, "Movie", category(huge));
      plist_dict_set_item(m, "HomeVideo", category(20));
    }));
    plist_dict_set_item(p, "Ringtone", category(huge));
    plist_dict_set_item(p, "Photo", category(0, [&](plist_t ph) {
      plist_dict_set_item(ph, "CameraRoll", category(huge));
      plist_dict_set_item(ph, "Photo", category(huge));
    }));
  });
  send(device, message(params));
  const double largest = static_cast<double>(UINT64_MAX) / 1024;
  EXPECT_EQ(device.getUsedAudioSpaceKB(), largest);
  EXPECT_EQ(device.getUsedVideoSpaceKB(), largest);
  EXPECT_EQ(device.getUsedPhotoSpaceKB(), largest);
}
