// SPDX-License-Identifier: LGPL-2.1-or-later
// The lockdown client's reading of a StartService reply: the port is the
// reply's only when it is a TCP port; a number past 16 bits must not name
// another port by its low bits.
#include <imd_lockdown_reply.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using mobilebridge::imd::readStartServiceReply;

struct PortCase {
  const char* name;
  plist_t port;  // null: no "Port"
  lockdownd_error_t error;
  uint16_t expected;
};

TEST(LockdownReplyTest, StartServiceGivesOnlyAPortTheReplyNamesWhole) {
  const PortCase cases[] = {
      {"a port", plist_new_uint(49152), LOCKDOWN_E_SUCCESS, 49152},
      {"the highest port", plist_new_uint(65535), LOCKDOWN_E_SUCCESS, 65535},
      {"lockdown's port past 16 bits", plist_new_uint(65536 + 62078), LOCKDOWN_E_SUCCESS, 0},
      {"a number of 64 bits", plist_new_uint(UINT64_MAX), LOCKDOWN_E_SUCCESS, 0},
      {"a port as text", plist_new_string("62078"), LOCKDOWN_E_SUCCESS, 0},
      {"no port", nullptr, LOCKDOWN_E_SUCCESS, 0},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "Request", plist_new_string("StartService"));
    if (c.port) plist_dict_set_item(reply, "Port", c.port);
    plist_dict_set_item(reply, "EnableServiceSSL", plist_new_bool(1));
    uint16_t port = 7;
    bool ssl = false;
    EXPECT_EQ(readStartServiceReply(reply, &port, &ssl), c.error);
    EXPECT_EQ(port, c.expected);
    EXPECT_TRUE(ssl);
    plist_free(reply);
  }
}

TEST(LockdownReplyTest, AFailedStartServiceNamesTheErrorAndGivesNoPort) {
  plist_t reply = plist_new_dict();
  plist_dict_set_item(reply, "Request", plist_new_string("StartService"));
  plist_dict_set_item(reply, "Error", plist_new_string("ServiceLimit"));
  plist_dict_set_item(reply, "Port", plist_new_uint(49152));
  plist_dict_set_item(reply, "EnableServiceSSL", plist_new_bool(1));
  uint16_t port = 7;
  bool ssl = true;
  EXPECT_EQ(readStartServiceReply(reply, &port, &ssl), LOCKDOWN_E_SERVICE_LIMIT);
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(ssl);
  plist_free(reply);
}

}  // namespace
