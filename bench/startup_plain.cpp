// SPDX-License-Identifier: LGPL-2.1-or-later
// The baseline of a host's start-up: a program that loads only Qt Core and
// libplist and touches each once. Prints the same fields as startup_host.
#include "resident_memory.h"

#include <QString>

#include <plist/plist.h>

#include <chrono>
#include <cstdio>

int main() {
  const long loaded = bench::residentKilobytes();
  const auto start = std::chrono::steady_clock::now();
  const QString text = QString::number(42);
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "k", plist_new_string(text.toUtf8().constData()));
  plist_free(dict);
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("rss_loaded_kb=%ld ready_us=%.1f rss_ready_kb=%ld\n", loaded, micros, bench::residentKilobytes());
  return 0;
}
