#include <gtest/gtest.h>

#include "platform/file_version.h"

namespace {

// This test program states no version: its file has none, nor has any other.
TEST(FileVersion, NoneWhenTheProgramStatesNone) {
  platform::file_version_words v;
  v.major = 9;
  EXPECT_FALSE(platform::program_file_version(v));
  EXPECT_FALSE(platform::file_version(platform::program_file_path(), v));
  EXPECT_FALSE(platform::file_version("/bin/sh", v));
  EXPECT_EQ(v.major, 9);  // untouched
  EXPECT_NE(platform::program_file_path().find("platform_tests"), std::string::npos);
}

}  // namespace
