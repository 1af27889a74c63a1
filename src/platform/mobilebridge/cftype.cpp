// SPDX-License-Identifier: LGPL-2.1-or-later
// Owner, builder and reader of framework values over libplist nodes.
#include "mobilebridge/cftype.h"

#include <plistgate/text_limit.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

// --- CFTypeHolder ---

CFTypeHolder::CFTypeHolder(plist_t value) : m_value(value) {}

CFTypeHolder::~CFTypeHolder() {
  if (m_value) plist_free(m_value);
}

CFTypeHolder::CFTypeHolder(CFTypeHolder&& other) noexcept : m_value(other.m_value) { other.m_value = nullptr; }

CFTypeHolder& CFTypeHolder::operator=(CFTypeHolder&& other) noexcept {
  if (this != &other) holdValue(other.takeValue());
  return *this;
}

plist_t CFTypeHolder::createDict() {
  holdValue(plist_new_dict());
  return m_value;
}

void CFTypeHolder::holdValue(plist_t value) {
  if (value == m_value) return;
  if (m_value) plist_free(m_value);
  m_value = value;
}

plist_t CFTypeHolder::refValue() const { return m_value; }

plist_t CFTypeHolder::takeValue() {
  plist_t value = m_value;
  m_value = nullptr;
  return value;
}

// --- CFTypeSetter ---

namespace {

bool isDict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }
bool isArray(plist_t node) { return node && plist_get_node_type(node) == PLIST_ARRAY; }

// Keys read through CFTypeAccess::string(): longer ones read as empty.
// Reading a key costs time that grows with the square of its length.
constexpr size_t kMaxKeyText = 1022;

// How the key's byte at `probe.size()` compares with `byte`, given that the
// key starts with `probe` (strncmp order: negative, zero or positive).
int compareByte(plist_t key, std::string& probe, unsigned char byte) {
  probe.push_back(static_cast<char>(byte));
  const int order = plist_key_val_compare_with_size(key, probe.c_str(), probe.size());
  probe.pop_back();
  return order;
}

// Whether libplist's key comparison gives the difference of the first unequal
// bytes, as glibc's strncmp does, and not only its sign: tried once on a key
// of our own. A wrong answer costs time only, never a wrong key.
bool comparisonGivesByteDifferences() {
  static const bool gives = [] {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "b", plist_new_bool(1));
    plist_t key = plist_dict_item_get_key(plist_dict_get_item(dict, "b"));
    const bool result = key && plist_key_val_compare_with_size(key, "", 1) == 'b';
    plist_free(dict);
    return result;
  }();
  return gives;
}

// One comparison per byte: compared through the terminator that follows the
// bytes read so far, the difference is the key's next byte, and 0 means that
// the key equals what was read, all of it. False, with nothing taken, when
// the reading does not end that way within `limit` bytes.
bool readByDifferences(plist_t key, std::string& text, size_t limit) {
  for (;;) {
    const int next = plist_key_val_compare_with_size(key, text.c_str(), text.size() + 1);
    if (next == 0) return true;
    if (next < 1 || next > 255 || text.size() >= limit) return false;
    text.push_back(static_cast<char>(next));
  }
}

}  // namespace

const char* plistStringBytes(plist_t string, size_t& length) {
  length = 0;
  if (!string || plist_get_node_type(string) != PLIST_STRING) return nullptr;
  uint64_t recorded = 0;
  const char* value = plist_get_string_ptr(string, &recorded);
  if (!value) return nullptr;
  // Up to the first NUL: libplist's copy of a UTF-16 text holding U+0000
  // keeps the full length beside a buffer cut there (the gate has said in
  // the log that the list holds such a text).
  const size_t text = ::strnlen(value, static_cast<size_t>(recorded));
  if (plistgate::checkText(text, "a text value") != plistgate::TextCheck::Accepted) return nullptr;
  length = text;
  return value;
}

std::string plistStringText(plist_t string) {
  size_t length = 0;
  const char* value = plistStringBytes(string, length);
  return value ? std::string(value, length) : std::string();
}

namespace {

// How many leading bytes of `guess` (at most `limit`) the key starts with.
// Compared through n bytes, the key is equal exactly when its first n bytes
// are the guess's (the guess holds no NUL), so the count is found by halving:
// a few comparisons instead of one per byte.
size_t sharedPrefix(plist_t key, const std::string& guess, size_t limit) {
  size_t low = 0;
  size_t high = std::min(guess.size(), limit);
  while (low < high) {
    const size_t middle = low + (high - low + 1) / 2;
    if (plist_key_val_compare_with_size(key, guess.c_str(), middle) == 0)
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// plistKeyText, with `text` holding a guess on entry: the bytes the key
// shares with it are taken from it, and only the rest is read.
bool readKey(plist_t key, std::string& text, size_t limit) {
  if (!key || plist_get_node_type(key) != PLIST_KEY) {
    text.clear();
    return false;
  }
  const size_t shared = sharedPrefix(key, text, limit);
  text.resize(shared);
  if (comparisonGivesByteDifferences()) {
    if (readByDifferences(key, text, limit)) return true;
    text.resize(shared);
  }
  std::string probe(text);
  text.clear();
  for (;;) {
    // Against the probe's terminator: zero when the key ends here.
    const int order = plist_key_val_compare_with_size(key, probe.c_str(), probe.size() + 1);
    if (order == 0) break;
    if (probe.size() >= limit) return false;
    int byte = -1;
    if (order >= 1 && order <= 255 && compareByte(key, probe, static_cast<unsigned char>(order)) == 0) byte = order;
    for (int low = 1, high = 255; byte < 0 && low <= high;) {
      const int middle = (low + high) / 2;
      const int c = compareByte(key, probe, static_cast<unsigned char>(middle));
      if (c == 0) byte = middle;
      else if (c > 0) low = middle + 1;
      else high = middle - 1;
    }
    if (byte < 0) return false;
    probe.push_back(static_cast<char>(byte));
  }
  text.swap(probe);
  return true;
}

}  // namespace

// libplist offers the key's bytes only through getters that assert that the
// key holds no NUL byte. Its comparison with a text of our own, which stops at
// the first NUL like strncmp, is safe; the key is read back from it one byte at
// a time. Many C libraries give the difference of the first unequal bytes,
// which names the byte at once; otherwise (sanitizer runtimes give only the
// sign) a binary search over the byte values finds it.
bool plistKeyText(plist_t key, std::string& text, size_t limit) {
  text.clear();
  return readKey(key, text, limit);
}

namespace {

// Per thread, by dictionary size, the keys of the last few dictionaries of
// that size read (their shapes), the most recently used first: the format
// dictionaries of an array, a device's codec entries and another device's
// lists may share a size and not their keys, and each keeps its own guesses.
// A reader starts with the most recent shape and, when its first key is not
// that shape's, takes the shape whose first key it is, or a new one.
// Bounded: past kMaxKnownKeys keys in all, everything is dropped and learnt
// again; past kMaxShapes shapes of a size the least recently used is
// written over.
constexpr size_t kMaxKnownKeys = 16384;
constexpr uint32_t kMaxKnownEntries = 4096;
constexpr size_t kMaxShapes = 4;

using Shape = std::vector<std::string>;

struct KnownKeys {
  // Each shape stays where it is while its size's list is reordered or grows.
  std::unordered_map<uint32_t, std::vector<std::unique_ptr<Shape>>> bySize;
  size_t total = 0;
  int readers = 0;  // readers alive on this thread, which hold their shapes
};

thread_local KnownKeys t_knownKeys;

// A new shape of `entries` keys at the front of `shapes`, when the bound
// allows it; null otherwise.
Shape* newShape(KnownKeys& known, std::vector<std::unique_ptr<Shape>>& shapes, uint32_t entries) {
  if (shapes.size() >= kMaxShapes || known.total + entries > kMaxKnownKeys) return nullptr;
  shapes.insert(shapes.begin(), std::make_unique<Shape>(entries));
  known.total += entries;
  return shapes.front().get();
}

// The shape of this size whose first key is `key`, moved to the front; else
// a new one, or the least recently used one when no more may be made.
Shape* shapeStartingWith(plist_t key, uint32_t entries) {
  KnownKeys& known = t_knownKeys;
  auto& shapes = known.bySize[entries];
  for (size_t i = 1; i < shapes.size(); ++i) {
    const std::string& first = (*shapes[i])[0];
    if (!first.empty() && plist_key_val_compare(key, first.c_str()) == 0) {
      std::rotate(shapes.begin(), shapes.begin() + static_cast<std::ptrdiff_t>(i),
                  shapes.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return shapes.front().get();
    }
  }
  if (Shape* made = newShape(known, shapes, entries)) return made;
  std::rotate(shapes.begin(), shapes.end() - 1, shapes.end());
  return shapes.front().get();
}

}  // namespace

PlistKeyReader::PlistKeyReader(uint32_t entries) : m_known(nullptr) {
  if (entries == 0 || entries > kMaxKnownEntries) return;
  KnownKeys& known = t_knownKeys;
  auto it = known.bySize.find(entries);
  if (it == known.bySize.end() || it->second.empty()) {
    if (known.total + entries > kMaxKnownKeys) {
      if (known.readers > 0) return;  // an outer reader holds a shape: learn nothing now
      known.bySize.clear();
      known.total = 0;
    }
    auto& shapes = known.bySize[entries];
    m_known = newShape(known, shapes, entries);
  } else {
    m_known = it->second.front().get();
  }
  if (m_known) ++known.readers;
}

PlistKeyReader::~PlistKeyReader() {
  if (m_known) --t_knownKeys.readers;
}

bool PlistKeyReader::next(plist_t key, std::string& text, size_t limit) {
  const size_t index = m_index++;
  if (!m_known || index >= m_known->size()) return plistKeyText(key, text, limit);
  const bool isKey = key && plist_get_node_type(key) == PLIST_KEY;
  // A first key that is not the shape's picks the shape it starts.
  if (index == 0 && isKey && !(*m_known)[0].empty() && plist_key_val_compare(key, (*m_known)[0].c_str()) != 0)
    m_known = shapeStartingWith(key, static_cast<uint32_t>(m_known->size()));
  // A shape is neither resized nor dropped while a reader holds it; a
  // dictionary of the same size read inside this one may share it and only
  // rewrites its strings.
  const std::string& guess = (*m_known)[index];
  // Equal as C texts: the key's bytes up to its first NUL are the guess,
  // which holds no NUL, exactly what plistKeyText would read.
  if (!guess.empty() && guess.size() <= limit && isKey && plist_key_val_compare(key, guess.c_str()) == 0) {
    text.assign(guess);
    return true;
  }
  // The bytes the key shares with the guess are taken from it.
  text.assign(guess);
  const bool read = readKey(key, text, limit);
  if (read) (*m_known)[index] = text;
  return read;
}

plist_t plistCopyByText(plist_t node, int maxDepth, size_t keyLimit) {
  if (!node) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      return plist_new_string(plistStringText(node).c_str());
    case PLIST_DICT: {
      if (maxDepth <= 0) return nullptr;
      plist_t copy = plist_new_dict();
      bool complete = true;
      plistForEachEntry(node, keyLimit, [&](const std::string& key, bool keyRead, plist_t value) {
        if (!complete) return;
        plist_t child = keyRead ? plistCopyByText(value, maxDepth - 1, keyLimit) : nullptr;
        if (!child) {
          complete = false;
          return;
        }
        // Keys cut at a NUL may meet: the later entry wins, as in a parse.
        plist_dict_set_item(copy, key.c_str(), child);
      });
      if (complete) return copy;
      plist_free(copy);
      return nullptr;
    }
    case PLIST_ARRAY: {
      if (maxDepth <= 0) return nullptr;
      plist_t copy = plist_new_array();
      bool complete = true;
      plistForEachElement(node, [&](plist_t element) {
        plist_t child = plistCopyByText(element, maxDepth - 1, keyLimit);
        if (child) plist_array_append_item(copy, child);
        return complete = child != nullptr;
      });
      if (complete) return copy;
      plist_free(copy);
      return nullptr;
    }
    case PLIST_KEY:
    case PLIST_NONE:
      return nullptr;
    default:
      // Numbers, dates, data and the rest hold no text: libplist copies them
      // whole.
      return plist_copy(node);
  }
}

CFTypeSetter::CFTypeSetter(plist_t container) : m_container(container) {}

bool CFTypeSetter::valid() const { return isDict(m_container) || isArray(m_container); }

plist_t CFTypeSetter::ref() const { return m_container; }

CFTypeSetter CFTypeSetter::createKeyDict(const char* key) {
  if (!isDict(m_container) || !key) return CFTypeSetter();
  plist_t child = plist_new_dict();
  plist_dict_set_item(m_container, key, child);
  return CFTypeSetter(child);
}

CFTypeSetter CFTypeSetter::createKeyArray(const char* key) {
  if (!isDict(m_container) || !key) return CFTypeSetter();
  plist_t child = plist_new_array();
  plist_dict_set_item(m_container, key, child);
  return CFTypeSetter(child);
}

bool CFTypeSetter::setKeyString(const char* key, const char* value) {
  if (!isDict(m_container) || !key || !value) return false;
  plist_dict_set_item(m_container, key, plist_new_string(value));
  return true;
}

bool CFTypeSetter::setKeyValue(const char* key, plist_t value) {
  if (!value) return false;
  if (!isDict(m_container) || !key || plist_get_parent(value)) {
    // A value that already sits in a tree belongs to that tree.
    if (!plist_get_parent(value)) plist_free(value);
    return false;
  }
  plist_dict_set_item(m_container, key, value);
  return true;
}

bool CFTypeSetter::appendString(const char* value) {
  if (!isArray(m_container) || !value) return false;
  plist_array_append_item(m_container, plist_new_string(value));
  return true;
}

// --- CFTypeAccess ---

CFTypeAccess::CFTypeAccess(plist_t value) : m_value(value) {}

void CFTypeAccess::init(plist_t value) { m_value = value; }

bool CFTypeAccess::valid() const { return m_value != nullptr; }

plist_t CFTypeAccess::ref() const { return m_value; }

plist_type CFTypeAccess::type() const { return m_value ? plist_get_node_type(m_value) : PLIST_NONE; }

CFTypeAccess CFTypeAccess::dictKey(const char* key) const {
  if (!isDict(m_value) || !key) return CFTypeAccess();
  return CFTypeAccess(plist_dict_get_item(m_value, key));
}

CFTypeAccess CFTypeAccess::arrayAt(int index) const {
  if (!isArray(m_value) || index < 0 || static_cast<uint32_t>(index) >= plist_array_get_size(m_value))
    return CFTypeAccess();
  return CFTypeAccess(plist_array_get_item(m_value, static_cast<uint32_t>(index)));
}

int CFTypeAccess::arraySize() const {
  if (!isArray(m_value)) return -1;
  const uint32_t size = plist_array_get_size(m_value);
  return size > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(size);
}

QString CFTypeAccess::string() const {
  switch (type()) {
    case PLIST_STRING: {
      size_t length = 0;
      const char* text = plistStringBytes(m_value, length);
      return length > INT32_MAX ? QString() : QString::fromUtf8(text, static_cast<int>(length));
    }
    case PLIST_KEY: {
      // Read into this thread's buffer, which keeps its capacity and holds
      // the key read before, taken as the guess: keys read in a row, such as
      // the group identifiers of an application listing, share most bytes.
      thread_local std::string text;
      readKey(m_value, text, kMaxKeyText);  // empty when it cannot be read
      return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    }
    default:
      return QString();
  }
}

bool CFTypeAccess::keysAndValues(std::vector<CFTypeAccess>& keys, std::vector<CFTypeAccess>& values) const {
  keys.clear();
  values.clear();
  if (!isDict(m_value)) return false;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(m_value, &iter);
  if (!iter) return false;
  for (;;) {
    plist_t value = nullptr;
    plist_dict_next_item(m_value, iter, nullptr, &value);
    if (!value) break;
    keys.emplace_back(plist_dict_item_get_key(value));
    values.emplace_back(value);
  }
  std::free(iter);
  return true;
}
