// SPDX-License-Identifier: LGPL-2.1-or-later
// Device knowledge used from several threads at once: the queries must give
// whole answers while other threads refill what they read.
#include "knowledge_fixture.h"

#include <plist/plist.h>

#include <thread>

using knowledge::ManagerTest;

namespace {

// Runs device queries while other threads change the same data, and counts the answers that no
// complete update could give. sizeMessage builds the message for the first test: it puts the total
// both at the top of Params and under Book, and since each set_item call hands its node to the
// parent, freeing the root frees everything. Worker threads only raise counters or fill their own
// slot, and the results are asserted after the joins.
std::string sizeMessage(uint64_t total, uint64_t free) {
  plist_t top = plist_new_dict();
  plist_t params = plist_new_dict();
  plist_dict_set_item(params, "_PhysicalSize", plist_new_uint(total));
  plist_dict_set_item(params, "_FreeSize", plist_new_uint(free));
  plist_t book = plist_new_dict();
  plist_dict_set_item(book, "_PhysicalSize", plist_new_uint(total));
  plist_dict_set_item(params, "Book", book);
  plist_dict_set_item(top, "Params", params);
  std::string out = testsupport::binaryPlist(top);
  plist_free(top);
  return out;
}

}  // namespace

TEST(KnowledgeThreads, UsageQueriesSeeWholeMessages) {
  IPod device(QString("/media/x"), IIPod::DEVICE_TYPE_DISK);
  // In KB, message a has 10 in total and 4 free, message b 20 and 8.
  const std::string a = sizeMessage(1024 * 10, 1024 * 4);
  const std::string b = sizeMessage(1024 * 20, 1024 * 8);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string& m = (i % 2) ? a : b;
      device.setAssetMetrics(reinterpret_cast<const unsigned char*>(m.data()), static_cast<int>(m.size()));
    }
    stop = true;
  });
  int mismatches = 0;
  while (!stop) {
    const double total = device.getUsedTotalSpaceKB();
    const double book = device.getUsedBookSpaceKB();
    const double used = device.getUsedSize(0);
    // 0 is allowed because the reader may get in before the first message. Each answer is judged
    // alone, since two calls in a row may see different messages.
    if (total != 0 && total != 10 && total != 20) ++mismatches;
    if (book != 0 && book != 10 && book != 20) ++mismatches;
    // Used is total minus free: 10 - 4 = 6 or 20 - 8 = 12. A mix of the two messages would give 16
    // or 2.
    if (used != 0 && used != 6 && used != 12) ++mismatches;
    (void)device.getSize("Book", "", 1);
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ManagerTest, GenerationNameAndFeedbackFromManyThreads) {
  IPod* nano = disk("/media/nano", {{"SerialNumber", "C7RJJR21F0GV"}});
  IPod* phone = mobile("phone", {{"ProductType", "iPhone10,3"}});
  std::atomic<bool> stop{false};
  std::thread lister([&] {
    // Lists and unlists a third device while the others are asked.
    IPod other(QString("/media/other"), IIPod::DEVICE_TYPE_DISK);
    while (!stop) {
      manager->addIpodToList(&other);
      // Each pass ends with the removal, so the local device is never listed when the thread
      // leaves its scope.
      manager->removeIPodFromList(&other);
    }
  });
  std::thread filler([&] {
    for (int i = 0; i < 500; ++i) phone->insertAttribute(("Key" + std::to_string(i)).c_str(), "v");
  });
  std::vector<std::thread> askers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (nano->getGeneration() != GEN_NANO_7) ++wrong;
        if (nano->getGenerationName() != "iPod nano 7") ++wrong;
        // Empty is right only for an identified device with a product type, so a half-read tree
        // would show up here.
        if (phone->getInfo4Feedback() != "") ++wrong;
        if (phone->getGenerationName() != "iPhone X") ++wrong;
        if (phone->getProductType() != "iPhone10,3") ++wrong;
        (void)phone->getAllDeviceInfos();
        (void)nano->getSupportCovrArtworkFmts();
        (void)phone->isSupportMediaType(IIPod::MEDIA_TYPE_3);
      }
    });
  }
  for (auto& t : askers) t.join();
  filler.join();
  // Set only after the askers and the filler are done, so listing and unlisting go on for as long
  // as there are queries.
  stop = true;
  lister.join();
  EXPECT_EQ(wrong.load(), 0);
  // The 500 inserted keys plus ProductType.
  EXPECT_EQ(phone->getAllDeviceInfos().size(), 501);
}

TEST(KnowledgeThreads, DeviceDescriptionIsCachedOnceUnderConcurrentFirstCalls) {
  IPod device(static_cast<_mobile_t*>(nullptr), IIPod::DEVICE_TYPE_MOBILE);
  device.updateDeviceInfos([](QMap<QString, DeviceInfos>& tree) {
    DeviceInfos art, format, id;
    id.value = "3005";
    format.children.insert("FormatId", id);
    art.children.insert("3005", format);
    tree.insert("AlbumArt", art);
  });
  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element and the list needs no lock.
  std::vector<QList<_ArtworkFormat const*>> results(4);
  // The index is captured by value, because the loop changes t while the threads run.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = device.getSupportCovrArtworkFmts(); });
  for (auto& t : threads) t.join();
  const auto cached = device.getSupportCovrArtworkFmts();
  ASSERT_EQ(cached.size(), 1);
  EXPECT_EQ(cached[0]->formatId, 3005);
  // The lists hold pointers, so they are equal only if every thread got the same cached object and
  // not a copy with equal content.
  for (const auto& r : results) EXPECT_EQ(r, cached);
}
