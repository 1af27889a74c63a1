// SPDX-License-Identifier: LGPL-2.1-or-later
// The unstable quicksort of Qt 5.15's qSort, step for step: a median of
// three on the first, middle and last element, the pivot parked at the end,
// a partition that swaps from both sides, recursion on the lower part and a
// loop on the upper one. The built-in artwork lists are handed out in the
// order this algorithm leaves them in; Qt 6 has no qSort and std::sort
// moves equal elements differently, so both Qt variants sort with this one.
#ifndef ZEPHLIN_ARTWORK_QT5_QUICKSORT_H
#define ZEPHLIN_ARTWORK_QT5_QUICKSORT_H

#include <utility>

namespace artwork {

template <typename RandomIt, typename LessThan>
void qt5QuickSort(RandomIt start, RandomIt end, LessThan lessThan) {
  using std::swap;
  for (;;) {
    const auto span = end - start;
    if (span < 2) return;
    --end;
    RandomIt low = start;
    RandomIt high = end - 1;
    RandomIt pivot = start + span / 2;

    if (lessThan(*end, *start)) swap(*end, *start);
    if (span == 2) return;
    if (lessThan(*pivot, *start)) swap(*pivot, *start);
    if (lessThan(*end, *pivot)) swap(*end, *pivot);
    if (span == 3) return;

    swap(*pivot, *end);
    while (low < high) {
      while (low < high && lessThan(*low, *end)) ++low;
      while (high > low && lessThan(*end, *high)) --high;
      if (low < high) {
        swap(*low, *high);
        ++low;
        --high;
      } else {
        break;
      }
    }
    if (lessThan(*low, *end)) ++low;
    swap(*end, *low);
    qt5QuickSort(start, low, lessThan);

    start = low + 1;
    ++end;
  }
}

}  // namespace artwork

#endif  // ZEPHLIN_ARTWORK_QT5_QUICKSORT_H
