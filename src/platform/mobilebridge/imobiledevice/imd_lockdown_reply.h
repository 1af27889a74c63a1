// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How the lockdown client reads lockdownd's replies, as libimobiledevice
// 1.3.0's lockdownd_client reads them (src/lockdown.c): the "Request" echo,
// "Result", "Error" and each request's items. Every function is a pure
// function of a reply tree as the parsing gate gave it: any type at the top
// and in every item, any item missing, null for no reply. The tree stays the
// caller's. On failure the outputs keep their empty values.
//
// Kept apart from the client's exchange so the fuzz targets can run these
// readers without the libimobiledevice backend: this file needs only the
// lockdownd_error_t values of <libimobiledevice/lockdown.h> and libplist.

#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace mobilebridge {
namespace imd {

// Whether the reply answers the request `name`, for `domain` and `key` (null
// when the request named none): false when it echoes another request, or,
// for GetValue and SetValue, names another domain or key, or one the
// request did not name. A reply
// that echoes nothing is not taken for another's (the readers below refuse
// it as libimobiledevice does).
bool replyAnswers(plist_t reply, const char* name, const char* domain, const char* key);

// QueryType: the reply's "Type" text. *type is set (empty on failure)
// when type is not null.
lockdownd_error_t readQueryTypeReply(plist_t reply, std::string* type);
// GetValue: on success *value is a copy of the reply's "Value" (the caller
// frees it), null when the reply has none.
lockdownd_error_t readGetValueReply(plist_t reply, plist_t* value);
// SetValue and StopSession: whether the device did it.
lockdownd_error_t readSetValueReply(plist_t reply);
lockdownd_error_t readStopSessionReply(plist_t reply);
// ValidatePair: a refusal is the reply's "Error", else
// LOCKDOWN_E_PAIRING_FAILED.
lockdownd_error_t readValidatePairReply(plist_t reply);
// Pair: as ValidatePair. On success *escrowBag is a copy of the reply's
// "EscrowBag" when that is data (the caller frees it), else null.
lockdownd_error_t readPairReply(plist_t reply, plist_t* escrowBag);
// StartSession: the "SessionID" text (empty when none) and whether
// "EnableSessionSSL" asks for SSL.
lockdownd_error_t readStartSessionReply(plist_t reply, std::string* sessionId, bool* ssl);
// StartService: the "Port" and whether "EnableServiceSSL" asks for SSL. A
// port that is no TCP port (0 or past 65535) reads as none: 0.
lockdownd_error_t readStartServiceReply(plist_t reply, uint16_t* port, bool* ssl);

}  // namespace imd
}  // namespace mobilebridge
