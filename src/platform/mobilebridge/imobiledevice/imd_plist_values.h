// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Typed reads of one value of a property list the backend was given or
// read: each gives false, leaving the output alone, for a missing value or
// one of another type.

#include <mobilebridge/cftype.h>

#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace mobilebridge {
namespace imd {

// The text of a string (as plistStringText reads it).
inline bool textOf(plist_t node, std::string* text) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
  *text = plistStringText(node);
  return true;
}

// An integer's value.
inline bool uintOf(plist_t node, uint64_t* value) {
  if (!node || plist_get_node_type(node) != PLIST_UINT) return false;
  plist_get_uint_val(node, value);
  return true;
}

}  // namespace imd
}  // namespace mobilebridge
