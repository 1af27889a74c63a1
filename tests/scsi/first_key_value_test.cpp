// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoding the first <string> element of a text into 8 bytes.
#include <zephlin/ipod_info.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Bytes = std::array<unsigned char, 8>;

struct Case {
  const char* what;
  const char* text;
  Bytes expected;
};

TEST(FirstKeyValue, DecodesHexDigitsOfTheFirstStringElement) {
  const Case cases[] = {
      {"sixteen digits", "<key>FireWireGUID</key><string>000A27001B2C3D4E</string>",
       {0x00, 0x0A, 0x27, 0x00, 0x1B, 0x2C, 0x3D, 0x4E}},
      {"two digits then zero fill", "<string>12</string>", {0x12, 0, 0, 0, 0, 0, 0, 0}},
      {"odd count: last digit is a high nibble", "<string>ABC</string>", {0xAB, 0xC0, 0, 0, 0, 0, 0, 0}},
      {"characters after the sixteenth ignored", "<string>0123456789abcdefFFFF</string>",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"upper and lower case", "<string>aBcDeF</string>", {0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0}},
      {"non-hex characters count 0", "<string>zz1G-9</string>", {0x00, 0x10, 0x09, 0, 0, 0, 0, 0}},
      {"only the first element", "<string>01</string><string>FF</string>", {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"no closing tag", "<string>4142", {0x41, 0x42, 0, 0, 0, 0, 0, 0}},
      {"closing tag before the opening one", "</string><string>77</string>", {0x77, 0, 0, 0, 0, 0, 0, 0}},
      {"empty element", "<string></string>", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"no string element", "<key>FireWireGUID</key><integer>12</integer>", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty text", "", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"null text", nullptr, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes out;
    out.fill(0xEE);  // every byte must be written
    GetFirstKeyValue(c.text, out.data());
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

TEST(FirstKeyValue, StopsAtTheEndOfAShortText) {
  // The text ends right after two digits: nothing past its NUL is read
  // (AddressSanitizer would see it in this exactly sized buffer).
  const char source[] = "<string>9F";
  auto* text = new char[sizeof source];
  std::memcpy(text, source, sizeof source);
  Bytes out;
  GetFirstKeyValue(text, out.data());
  EXPECT_EQ(out, (Bytes{0x9F, 0, 0, 0, 0, 0, 0, 0}));
  delete[] text;
  GetFirstKeyValue("<string>12</string>", nullptr);  // nowhere to write: nothing happens
}

}  // namespace
