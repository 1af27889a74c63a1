// SPDX-License-Identifier: LGPL-2.1-or-later
// Entry for lockdownd's replies as the lockdown client reads them: the bytes
// are one reply's body, decoded by the gate as the device channel decodes
// it (or no reply at all when it refuses them), then read as the reply to
// every request the client makes. The checks are what a caller relies on:
// success only for a dictionary that echoes the request, outputs empty on
// failure, every output taken from the item it names, and a reply matched
// only to the request, domain and key it names.
#include "fuzz_entries.h"

#include <imd_lockdown_reply.h>

#include <mobilebridge/cftype.h>
#include <plistgate/plist_frame.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace fuzzentry {

namespace {

using namespace mobilebridge::imd;

plist_t item(plist_t reply, const char* key) { return plist_dict_get_item(reply, key); }

bool isText(plist_t node, const char* text) {
  return node && plist_get_node_type(node) == PLIST_STRING && plistStringText(node) == text;
}

bool isTrue(plist_t node) {
  uint8_t value = 0;
  if (node && plist_get_node_type(node) == PLIST_BOOLEAN) plist_get_bool_val(node, &value);
  return value != 0;
}

// Whether `copy` is a tree of its own equal to `original`, walked without
// recursion. Not by serialising both: libplist's copy of a text holding a
// NUL keeps the text's length beside a buffer cut at the NUL, and its
// writers read past that buffer (the library writes such trees only
// through plistCopyByText, mobilebridge/cftype.h). Texts and keys compare
// up to their first NUL, as every reader of the library reads them (keys
// through PlistKeyReader: libplist's key getters assert on a NUL).
bool sameTree(plist_t original, plist_t copy) {
  std::vector<std::pair<plist_t, plist_t>> pending{{original, copy}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (a == b || plist_get_node_type(a) != plist_get_node_type(b)) return false;
    switch (plist_get_node_type(a)) {
      case PLIST_ARRAY: {
        const uint32_t count = plist_array_get_size(a);
        if (plist_array_get_size(b) != count) return false;
        std::vector<plist_t> elements;
        plistForEachElement(a, [&](plist_t element) {
          elements.push_back(element);
          return true;
        });
        size_t at = 0;
        plistForEachElement(b, [&](plist_t element) {
          pending.emplace_back(elements[at++], element);
          return at < elements.size();
        });
        break;
      }
      case PLIST_DICT: {
        if (plist_dict_get_size(a) != plist_dict_get_size(b)) return false;
        plist_dict_iter ia = nullptr, ib = nullptr;
        plist_dict_new_iter(a, &ia);
        plist_dict_new_iter(b, &ib);
        bool same = true;
        PlistKeyReader keys(plist_dict_get_size(a));
        for (;;) {
          plist_t va = nullptr, vb = nullptr;
          plist_dict_next_item(a, ia, nullptr, &va);
          plist_dict_next_item(b, ib, nullptr, &vb);
          if (!va || !vb) {
            same = !va && !vb;
            break;
          }
          // The copy's key equals the original's as a C text: one
          // comparison (which stops at the first NUL, as the reading does).
          std::string key;
          if (!keys.next(plist_dict_item_get_key(va), key, std::numeric_limits<size_t>::max()) ||
              plist_key_val_compare(plist_dict_item_get_key(vb), key.c_str()) != 0) {
            same = false;
            break;
          }
          pending.emplace_back(va, vb);
        }
        std::free(ia);
        std::free(ib);
        if (!same) return false;
        break;
      }
      default:
        if (!plist_compare_node_value(a, b)) return false;
    }
  }
  return true;
}

// What a reply's reading may give: success only when the reply echoes
// `request` and says nothing of a failure; an error of lockdownd's own
// only when the reply names one in "Error".
bool resultHolds(plist_t reply, const char* request, lockdownd_error_t error, lockdownd_error_t otherwise) {
  if (error == LOCKDOWN_E_SUCCESS) {
    if (plist_get_node_type(reply) != PLIST_DICT || !isText(item(reply, "Request"), request))
      return expect(false, "a reply that does not echo its request succeeded");
    plist_t result = item(reply, "Result");
    if (result ? !isText(result, "Success") : item(reply, "Error") != nullptr)
      return expect(false, "a reply that reports a failure succeeded");
    return true;
  }
  if (error == LOCKDOWN_E_UNKNOWN_ERROR || error == otherwise) return true;
  plist_t named = item(reply, "Error");
  if (!named || plist_get_node_type(named) != PLIST_STRING)
    return expect(false, "a failure names an error the reply does not name");
  if (isText(item(reply, "Result"), "Success") && isText(item(reply, "Request"), request))
    return expect(false, "a reply of success failed with its error");
  return true;
}

}  // namespace

bool lockdownReply(const uint8_t* data, size_t size) {
  quietLibrary();
  if (size > std::numeric_limits<uint32_t>::max()) return true;
  plist_t reply = nullptr;
  int format = 0;
  if (plistgate::decodeFrameBody(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &reply, &format) !=
      plistgate::FrameStatus::Complete) {
    if (reply) return expect(false, "a refused body gave a reply");
  }
  bool ok = true;

  std::string type = "unset";
  const lockdownd_error_t typed = readQueryTypeReply(reply, &type);
  if ((typed == LOCKDOWN_E_SUCCESS) != (item(reply, "Type") && plist_get_node_type(item(reply, "Type")) == PLIST_STRING))
    ok = expect(false, "QueryType succeeded without a text \"Type\" or failed with one");
  if (typed == LOCKDOWN_E_SUCCESS ? type != plistStringText(item(reply, "Type")) : !type.empty())
    ok = expect(false, "QueryType gave another type than the reply's");
  if (readQueryTypeReply(reply, nullptr) != typed) ok = expect(false, "QueryType without an output read otherwise");

  plist_t value = reinterpret_cast<plist_t>(&type);  // not null: the reader must set it
  const lockdownd_error_t got = readGetValueReply(reply, &value);
  ok = resultHolds(reply, "GetValue", got, LOCKDOWN_E_UNKNOWN_ERROR) && ok;
  if (got != LOCKDOWN_E_SUCCESS) {
    if (value) ok = expect(false, "a failed GetValue gave a value");
  } else if (plist_t original = item(reply, "Value")) {
    if (!value || !sameTree(original, value))
      ok = expect(false, "GetValue gave no copy of the reply's \"Value\"");
  } else if (value) {
    ok = expect(false, "GetValue gave a value the reply does not hold");
  }
  if (got == LOCKDOWN_E_SUCCESS) plist_free(value);

  ok = resultHolds(reply, "SetValue", readSetValueReply(reply), LOCKDOWN_E_UNKNOWN_ERROR) && ok;
  ok = resultHolds(reply, "StopSession", readStopSessionReply(reply), LOCKDOWN_E_UNKNOWN_ERROR) && ok;
  ok = resultHolds(reply, "ValidatePair", readValidatePairReply(reply), LOCKDOWN_E_PAIRING_FAILED) && ok;

  plist_t escrowBag = reinterpret_cast<plist_t>(&type);  // not null: the reader must set it
  const lockdownd_error_t paired = readPairReply(reply, &escrowBag);
  ok = resultHolds(reply, "Pair", paired, LOCKDOWN_E_PAIRING_FAILED) && ok;
  plist_t bag = paired == LOCKDOWN_E_SUCCESS ? item(reply, "EscrowBag") : nullptr;
  if (bag && plist_get_node_type(bag) != PLIST_DATA) bag = nullptr;
  if (bag ? !escrowBag || !sameTree(bag, escrowBag) : escrowBag != nullptr)
    ok = expect(false, "Pair gave another escrow bag than the reply's data");
  if (paired == LOCKDOWN_E_SUCCESS) plist_free(escrowBag);

  std::string session = "unset";
  bool ssl = true;
  const lockdownd_error_t started = readStartSessionReply(reply, &session, &ssl);
  ok = resultHolds(reply, "StartSession", started, LOCKDOWN_E_UNKNOWN_ERROR) && ok;
  if (started != LOCKDOWN_E_SUCCESS ? !session.empty() || ssl
                                    : session != plistStringText(item(reply, "SessionID")) ||
                                          ssl != isTrue(item(reply, "EnableSessionSSL")))
    ok = expect(false, "StartSession gave another session or SSL than the reply's");

  uint16_t port = 1;
  ssl = true;
  const lockdownd_error_t service = readStartServiceReply(reply, &port, &ssl);
  ok = resultHolds(reply, "StartService", service, LOCKDOWN_E_UNKNOWN_ERROR) && ok;
  if (service != LOCKDOWN_E_SUCCESS) {
    if (port != 0 || ssl) ok = expect(false, "a failed StartService gave a port or SSL");
  } else {
    plist_t node = item(reply, "Port");
    uint64_t number = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &number);
    if (port != (number <= std::numeric_limits<uint16_t>::max() ? number : 0))
      ok = expect(false, "StartService gave another port than the reply's (or a part of one)");
    if (ssl != isTrue(item(reply, "EnableServiceSSL"))) ok = expect(false, "StartService gave another SSL than the reply's");
  }

  // A reply answers the request it names, for the domain and key it names,
  // and never a request it does not name.
  if (reply && plist_get_node_type(reply) == PLIST_DICT) {
    const auto textOf = [&](const char* key, std::string* text) {
      plist_t node = item(reply, key);
      if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
      *text = plistStringText(node);
      return true;
    };
    std::string echo, domain, key;
    const bool echoed = textOf("Request", &echo);
    const bool domained = textOf("Domain", &domain);
    const bool keyed = textOf("Key", &key);
    const char* name = echoed ? echo.c_str() : "GetValue";
    if (!replyAnswers(reply, name, domained ? domain.c_str() : nullptr, keyed ? key.c_str() : nullptr))
      ok = expect(false, "a reply does not answer the request, domain and key it names");
    if (echoed && echo != "QueryType" && replyAnswers(reply, "QueryType", nullptr, nullptr))
      ok = expect(false, "a reply answers a request it does not name");
    if ((domained || keyed) && replyAnswers(reply, "GetValue", domained ? nullptr : "other", keyed ? nullptr : "other") &&
        (!echoed || echo == "GetValue"))
      ok = expect(false, "a value reply answers a request for another domain or key");
  }

  plist_free(reply);
  return ok;
}

}  // namespace fuzzentry
