// SPDX-License-Identifier: LGPL-2.1-or-later
// Generation identification: the table lookups, the lookup of a registered
// device, and the device object's cached generation.
#include "models/model_tables.h"
#include "models/text_index.h"

#include <zephlin/entry.h>
#include <zephlin/ipod.h>
#include <zephlin/ipodmedium.h>

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The tables never change, so each lookup answers from an index built from
// its table on first use; first-match-wins is kept by adding rows in table
// order, an earlier row keeping its text.

// Model-number rows up to the terminator. A row text with a character
// outside ASCII (or a NUL) can never equal UTF-8 input compared byte by
// byte ignoring ASCII case, so such a row is left out.
const models::CaseFoldedIndex& modelNumberIndex() {
  static const models::CaseFoldedIndex index = [] {
    models::CaseFoldedIndex built;
    for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isEmpty(); ++row) {
      const QString& text = row->modelNumber;
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() != 0 && c.unicode() < 0x80; });
      if (!ascii) continue;
      const QByteArray bytes = text.toLatin1();
      built.add(bytes.constData(), static_cast<size_t>(bytes.size()), row->generation);
    }
    return built;
  }();
  return index;
}

// The generation a serial number ending in this row's suffix gets: the
// model-number lookup of "M" and at most 14 characters of the row's model
// number, always NUL-ended (the lookup skips the leading letter again).
int generationOfSuffixRow(const models::SerialSuffixRow& row) {
  if (!row.modelNumber) return 0;
  char modelNumber[16] = {'M'};
  std::strncpy(modelNumber + 1, row.modelNumber, 14);
  return ipod_generation_from_model_number(modelNumber);
}

// Suffix rows; only a suffix of exactly three characters can equal the last
// three characters of a serial number.
const models::CaseFoldedIndex& serialSuffixIndex() {
  static const models::CaseFoldedIndex index = [] {
    models::CaseFoldedIndex built;
    for (const models::SerialSuffixRow* row = models::serial_to_model_mapping; row->suffix; ++row) {
      if (std::strlen(row->suffix) != 3) continue;
      built.add(row->suffix, 3, generationOfSuffixRow(*row));
    }
    return built;
  }();
  return index;
}

// Built on first use, out of line: a lookup reads the index through a
// pointer published once it is built, so that afterwards it makes no call
// and saves no registers for building it (which cost a tenth of a lookup).
__attribute__((noinline)) const models::FirstSubstringIndex* builtProductTypeIndex() {
  static const models::FirstSubstringIndex index = [] {
    std::vector<models::FirstSubstringIndex::Row> rows;
    for (int i = 0; i < models::ipod_procucttype_generation_table_size; ++i) {
      const models::ProductTypeRow& row = models::ipod_procucttype_generation_table[i];
      if (row.productType) rows.push_back({row.productType, row.generation});
    }
    return models::FirstSubstringIndex(rows);
  }();
  return &index;
}

std::atomic<const models::FirstSubstringIndex*> g_productTypeIndex{nullptr};

}  // namespace

const IpodModelNumberRow* info_get_ipod_number_generation_table() {
  // The two header rows are not part of what callers walk.
  return &models::ipod_number_generation_table[2];
}

int ipod_generation_from_model_number(const char* modelNumber) {
  if (!modelNumber) return 0;
  // A model number may carry one leading letter (the region or kind prefix,
  // as in "MA079"); only that single character is skipped.
  const char* rest = isAsciiLetter(modelNumber[0]) ? modelNumber + 1 : modelNumber;
  return modelNumberIndex().find(rest, 0);
}

int ipod_generation_from_serial(const char* serialNumber) {
  if (!serialNumber) return 0;
  const size_t length = std::strlen(serialNumber);
  if (length < 3) return 0;
  return serialSuffixIndex().find(serialNumber + length - 3, 3, 0);
}

int ipod_generation_from_product_type(const char* productType) {
  if (!productType || productType[0] == '\0') return 0;
  const models::FirstSubstringIndex* index = g_productTypeIndex.load(std::memory_order_acquire);
  if (__builtin_expect(!index, 0)) {
    index = builtProductTypeIndex();
    g_productTypeIndex.store(index, std::memory_order_release);
  }
  return index->find(productType, 0);
}

int ipod_generation_from_udid(const char* key) {
  IIPodMedium* manager = GetIPodMedium();
  if (!manager) return 0;
  // The identifiers are read while the registry holds its list lock: the
  // device found may be another object than the one asking (one that shares
  // its key), and without the lock the thread that owns it could unlist and
  // destroy it between the search and the reads. The lookups run after.
  struct Identifiers {
    bool phoneFamily = false;
    QString serial, family, model, productType;
  } ids;
  const QString wanted = key ? QString::fromUtf8(key) : QString("");
  const auto read = [&ids](IIPod* device) {
    ids.phoneFamily = device->isIPhoneFamily();
    if (!ids.phoneFamily) {
      ids.serial = device->getSerialNum();
      if (!ids.serial.isEmpty()) ids.family = device->getFamilyID();
    }
    ids.model = device->getModelNum();
    ids.productType = device->getProductType();
  };
  if (auto* medium = dynamic_cast<IPodMedium*>(manager)) {
    if (!medium->readIPodByMountPoint(wanted, read)) return 0;
  } else {
    IIPod* device = manager->getIPodByMountPoint(wanted);
    if (!device) return 0;
    read(device);
  }

  if (!ids.phoneFamily && !ids.serial.isEmpty()) {
    const int generation = ipod_generation_from_serial(ids.serial.toUtf8().constData());
    if (generation != 0) return generation;
    // Family 18 is the seventh-generation nano, whose serial numbers are not
    // all in the suffix table: look it up by a serial number known to belong
    // to that family.
    if (ids.family == QLatin1String("18")) {
      const int nano = ipod_generation_from_serial("C7RJJR21F0GV");
      if (nano != 0) return nano;
    }
  }
  if (!ids.model.isEmpty()) {
    const int generation = ipod_generation_from_model_number(ids.model.toUtf8().constData());
    if (generation != 0) return generation;
  }
  return ipod_generation_from_product_type(ids.productType.toUtf8().constData());
}

IpodGeneration IPod::getGeneration() {
  const int known = m_generation.load();
  if (known != 0) return static_cast<IpodGeneration>(known);
  // The device finds itself again through the manager under its registry
  // key; 0 is not remembered, so an unidentified device asks again next time.
  const QString key = isIPhoneFamily() ? getFirewireid() : getMountPoint();
  if (!key.isEmpty()) {
    const int found = ipod_generation_from_udid(key.toUtf8().constData());
    if (found != 0) m_generation.store(found);
  }
  return static_cast<IpodGeneration>(m_generation.load());
}
