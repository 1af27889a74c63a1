// Generation identification: the table lookups, the lookup of a registered
// device, and the device object's cached generation.
#include "models/model_tables.h"

#include <zephlin/entry.h>
#include <zephlin/ipod.h>

#include <QByteArray>

#include <cstring>

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whole-text comparison of a table text with UTF-8 input, ignoring the case
// of ASCII letters. Table texts are ASCII, so a non-ASCII input byte never
// matches.
bool equalsIgnoringCase(const QString& tableText, const char* input) {
  const int length = tableText.size();
  for (int i = 0; i < length; ++i) {
    const ushort unit = tableText.at(i).unicode();
    if (unit >= 0x80 || input[i] == '\0') return false;
    if (asciiLower(static_cast<char>(unit)) != asciiLower(input[i])) return false;
  }
  return input[length] == '\0';
}

bool suffixEqualsIgnoringCase(const char* a, const char* b) {
  for (int i = 0; i < 3; ++i) {
    if (b[i] == '\0' || asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return b[3] == '\0';
}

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
  for (const IpodModelNumberRow* row = info_get_ipod_number_generation_table(); !row->modelNumber.isEmpty(); ++row) {
    if (equalsIgnoringCase(row->modelNumber, rest)) return row->generation;
  }
  return 0;
}

int ipod_generation_from_serial(const char* serialNumber) {
  if (!serialNumber) return 0;
  const size_t length = std::strlen(serialNumber);
  if (length < 3) return 0;
  const char* suffix = serialNumber + length - 3;
  for (const models::SerialSuffixRow* row = models::serial_to_model_mapping; row->suffix; ++row) {
    if (!suffixEqualsIgnoringCase(suffix, row->suffix)) continue;
    if (!row->modelNumber) return 0;
    // "M" and at most 14 characters of the model number, always NUL-ended;
    // the model-number lookup skips the leading letter again.
    char modelNumber[16] = {'M'};
    std::strncpy(modelNumber + 1, row->modelNumber, 14);
    return ipod_generation_from_model_number(modelNumber);
  }
  return 0;
}

int ipod_generation_from_product_type(const char* productType) {
  if (!productType || productType[0] == '\0') return 0;
  for (int i = 0; i < models::ipod_procucttype_generation_table_size; ++i) {
    const models::ProductTypeRow& row = models::ipod_procucttype_generation_table[i];
    if (!row.productType) continue;
    if (std::strstr(productType, row.productType)) return row.generation;
  }
  return 0;
}

int ipod_generation_from_udid(const char* key) {
  IIPodMedium* manager = GetIPodMedium();
  if (!manager) return 0;
  // The registry lock is held inside the search only; the device's getters
  // below run without it.
  IIPod* device = manager->getIPodByMountPoint(key ? QString::fromUtf8(key) : QString(""));
  if (!device) return 0;

  if (!device->isIPhoneFamily()) {
    const QString serial = device->getSerialNum();
    if (!serial.isEmpty()) {
      const int generation = ipod_generation_from_serial(serial.toUtf8().constData());
      if (generation != 0) return generation;
      // Family 18 is the seventh-generation nano, whose serial numbers are
      // not all in the suffix table: look it up by a serial number known to
      // belong to that family.
      if (device->getFamilyID() == QLatin1String("18")) {
        const int nano = ipod_generation_from_serial("C7RJJR21F0GV");
        if (nano != 0) return nano;
      }
    }
  }

  const QString modelNumber = device->getModelNum();
  if (!modelNumber.isEmpty()) {
    const int generation = ipod_generation_from_model_number(modelNumber.toUtf8().constData());
    if (generation != 0) return generation;
  }
  return ipod_generation_from_product_type(device->getProductType().toUtf8().constData());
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
