// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's copy of Qt 5's quicksort against Qt 5's own qSort: the same
// order for every input, ties included, since the built-in artwork lists are
// handed out in the order that algorithm leaves them in. Only a Qt 5 build
// has qSort to compare with; the artwork tests pin the lists' orders in both
// variants.
#include <QtGlobal>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

#include "artwork/qt5_quicksort.h"

#include <QList>
#include <QtAlgorithms>
#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// A key and the element's original position: two elements with one key
// compare equal, and where each ends up shows how ties were moved.
using Item = std::pair<int, int>;

QList<Item> randomItems(std::mt19937& random, int size, int keys) {
  std::uniform_int_distribution<int> key(0, keys - 1);
  QList<Item> items;
  for (int i = 0; i < size; ++i) items.append({key(random), i});
  return items;
}

}  // namespace

TEST(Qt5QuickSort, OrdersEveryInputAsQt5sQSortDoes) {
  const auto byKey = [](const Item& a, const Item& b) { return a.first < b.first; };
  std::mt19937 random(20270102);
  // Two keys is the artwork sort's own shape (JPEG or not); more keys and
  // all-distinct keys reach the other branches of the partition.
  for (int keys : {1, 2, 3, 8, 1000}) {
    for (int size = 0; size <= 40; ++size) {
      for (int round = 0; round < 25; ++round) {
        QList<Item> ours = randomItems(random, size, keys);
        QList<Item> qts = ours;
        const QList<Item> input = ours;
        artwork::qt5QuickSort(ours.begin(), ours.end(), byKey);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        qSort(qts.begin(), qts.end(), byKey);
#pragma GCC diagnostic pop
        ASSERT_EQ(ours, qts) << "keys " << keys << ", size " << size << ", input " << ::testing::PrintToString(input);
      }
    }
  }
}

#endif
