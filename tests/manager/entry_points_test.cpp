// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's plain entry points and the one manager of the process.
#include "test_support.h"

#include <mobilebridge/bridge.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(EntryPoints, VersionIsConstantWithOrWithoutManager) {
  EXPECT_STREQ(DLLVersion(), "1.0.9");
  Initialize_Corvane();
  EXPECT_STREQ(DLLVersion(), "1.0.9");
  Uninitialize_Corvane();
}

TEST(EntryPoints, OneManagerPerProcess) {
  EXPECT_EQ(GetIPodMedium(), nullptr);
  Uninitialize_Corvane();  // without a manager: nothing happens
  Initialize_Corvane();
  IIPodMedium* first = GetIPodMedium();
  ASSERT_NE(first, nullptr);
  Initialize_Corvane();
  EXPECT_EQ(GetIPodMedium(), first);
  Uninitialize_Corvane();
  EXPECT_EQ(GetIPodMedium(), nullptr);
  Uninitialize_Corvane();  // twice in a row: nothing happens
  EXPECT_EQ(GetIPodMedium(), nullptr);

  Initialize_Corvane();  // a fresh manager after the old one is gone
  EXPECT_NE(GetIPodMedium(), nullptr);
  Uninitialize_Corvane();
}

TEST(EntryPoints, SettingsPassThroughToTheBridge) {
  setMobileLibPath(nullptr);
  EXPECT_TRUE(amMobileLibPath().isNull());
  setMobileLibPath("/opt/Mobile Device/lib\xc3\xa9");
  EXPECT_EQ(amMobileLibPath(), QString::fromUtf8("/opt/Mobile Device/lib\xc3\xa9"));

  EXPECT_EQ(setiTunesVer("12.9.5.5"), 0);
  EXPECT_STREQ(itunesVersion(), "12.9.5.5");
  EXPECT_EQ(setiTunesVer(nullptr), -1);
  EXPECT_STREQ(itunesVersion(), "12.9.5.5");
}

TEST(EntryPoints, FreexmldataReleasesMallocBuffersAndIgnoresNull) {
  freexmldata(nullptr);
  freexmldata(std::malloc(16));
  freexmldata(strdup("text"));  // the sanitizer build reports a wrong release
}
