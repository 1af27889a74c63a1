// SPDX-License-Identifier: LGPL-2.1-or-later
// Allocated texts, result and event names, the version and the log of the C
// interface.
#include "c_text.h"

#include <zephlin/entry.h>
#include <zephlin/generation_names.h>

#include <mobilebridge/cftype.h>
#include <supportkit/log.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace cbind {

namespace {
// Turns the library's byte strings, property lists and device-information trees into buffers the C
// host owns, and hands out names the library keeps. A tree becomes a plist in treeNode, plistXml
// serialises it, and copyText makes the malloc'd result that zephlin_free releases. On failure
// these functions leave the caller's output pointer as it was. The error, event and generation
// names are static text, which the host must not free.
constexpr int kMaxNesting = 1024;
constexpr size_t kMaxKey = 1022;
}  // namespace

// NULs inside `bytes` are copied too, though a host reading a C string stops at the first. Empty
// input still gives a one-byte buffer.
zephlin_error copyText(const QByteArray& bytes, char** out) {
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(bytes.size()) + 1));
  if (!text) return ZEPHLIN_ERROR_NO_MEMORY;
  std::memcpy(text, bytes.constData(), static_cast<size_t>(bytes.size()));
  text[bytes.size()] = '\0';
  *out = text;
  return ZEPHLIN_OK;
}

// Copying placedSize bytes takes in the NUL that QByteArray keeps after its data, so "abc" moves
// `next` on by 4. Nothing checks the room left in the block.
const char* placeText(char*& next, const QByteArray& text) {
  std::memcpy(next, text.constData(), placedSize(text));
  const char* placed = next;
  next += placedSize(text);
  return placed;
}

zephlin_error plistXml(plist_t node, char** out) {
  // Written from a copy whose strings and keys stop at their first NUL: the
  // serialiser would read past the buffers of such texts.
  plist_t copy = plistCopyByText(node, kMaxNesting, kMaxKey);
  if (!copy) return ZEPHLIN_ERROR_NO_MEMORY;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(copy, &xml, &length);
  plist_free(copy);
  if (!xml) return ZEPHLIN_ERROR_NO_MEMORY;
  // Copied once more so that the host's buffer comes from malloc, as zephlin_free needs; the
  // serialiser's buffer has its own release function.
  const zephlin_error result = copyText(QByteArray(xml, static_cast<int>(length)), out);
  plist_to_xml_free(xml);
  return result;
}

namespace {

plist_t treeNode(const QMap<QString, DeviceInfos>& tree) {
  plist_t dict = plist_new_dict();
  for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
    const QByteArray key = it.key().toUtf8();
    const DeviceInfos& node = it.value();
    // The dictionary takes ownership of the new item, so freeing the root in treeXml frees the
    // whole tree. A node with children is written as their dictionary, without its own value.
    plist_dict_set_item(dict, key.constData(),
                        node.children.isEmpty() ? plist_new_string(node.value.toUtf8().constData())
                                                : treeNode(node.children));
  }
  return dict;
}

}  // namespace

zephlin_error treeXml(const QMap<QString, DeviceInfos>& tree, char** out) {
  plist_t dict = treeNode(tree);
  const zephlin_error result = plistXml(dict, out);
  plist_free(dict);
  return result;
}

}  // namespace cbind

namespace {

struct LogTarget {
  zephlin_log_fn fn = nullptr;
  void* user = nullptr;
};

}  // namespace

extern "C" {

const char* zephlin_strerror(zephlin_error error) {
  // There is no default case: a number outside the enumeration, which a C host can pass, falls
  // through to the text after the switch.
  switch (error) {
    case ZEPHLIN_OK: return "success";
    case ZEPHLIN_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case ZEPHLIN_ERROR_NO_MEMORY: return "out of memory";
    case ZEPHLIN_ERROR_NOT_STARTED: return "detection is not started";
    case ZEPHLIN_ERROR_START_FAILED: return "detection could not start";
    case ZEPHLIN_ERROR_GONE: return "the device object no longer exists";
    case ZEPHLIN_ERROR_NOT_SUPPORTED: return "not supported by this kind of device";
    case ZEPHLIN_ERROR_DEVICE: return "the device refused or could not be reached";
    case ZEPHLIN_ERROR_NOT_FOUND: return "not found";
    case ZEPHLIN_ERROR_NO_CONNECTION: return "no file-service connection";
    case ZEPHLIN_ERROR_IN_CALLBACK: return "not allowed inside an event callback";
    case ZEPHLIN_ERROR_UNAVAILABLE: return "the demo scene's module is not installed";
  }
  return "unknown error";
}

const char* zephlin_version(void) { return DLLVersion(); }

void zephlin_free(void* buffer) { std::free(buffer); }

const char* zephlin_event_name(int event) {
  static const char* const names[] = {
      "ARRIVING",      "CONNECTED",          "REMOVING",    "REMOVED",      "DFU_CONNECTED", "DFU_DISCONNECTED",
      "RECOVERY_CONNECTED", "RECOVERY_DISCONNECTED", "OPEN_FAILED", "DISCARDED", "CONNECTING", "PAIR_FAILED",
      "CONNECT_ERROR", "PAIR_LOCKED",        "DISCONNECTED", "PAIRED",      "PAIR_FAILED_V7"};
  // The event number is the index, so the order of the table matters: 3 gives "REMOVED", while -1
  // and 17 give "UNKNOWN".
  return event >= 0 && event < static_cast<int>(sizeof names / sizeof names[0]) ? names[event] : "UNKNOWN";
}

const char* zephlin_generation_name(int generation) {
  // Every name, made once: the texts then stay for the life of the library.
  static const std::array<std::string, 66> names = [] {
    std::array<std::string, 66> all;
    // Generations start at -1, so each is stored one place up: -1 in slot 0 and 64 in slot 65,
    // which makes 66 entries.
    for (int g = -1; g <= 64; ++g) all[static_cast<size_t>(g + 1)] = ipod_name_from_generation(g).toStdString();
    return all;
  }();
  return generation >= -1 && generation <= 64 ? names[static_cast<size_t>(generation + 1)].c_str() : "";
}

void zephlin_set_log_callback(zephlin_log_fn callback, void* user_data) {
  if (!callback) {
    supportkit::setLogSink(nullptr);
    return;
  }
  LogTarget target{callback, user_data};
  // The lambda holds its own copy of `target`, since the sink outlives this call. `user_data` must
  // therefore stay valid while the sink is installed.
  supportkit::setLogSink([target](const char* tag, int level, const char* message) {
    target.fn(tag ? tag : "", level, message ? message : "", target.user);
  });
}

void zephlin_set_log_threshold(int level) { supportkit::setLogThreshold(level); }

}  // extern "C"
