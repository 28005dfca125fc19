/*
 * Checks how platform reports program versions: what a lookup gives when no version is stated, and
 * how a product version set at run time stands in for the default until it is reset.
 */
#include <gtest/gtest.h>

#include "platform/program_info.h"

namespace {

// This test program states no version: its file has none, nor has any other.
TEST(ProgramInfo, NoVersionWhenTheProgramStatesNone) {
  platform::product_version v;
  v.major = 9;
  EXPECT_FALSE(platform::program_file_version(v));
  EXPECT_FALSE(platform::file_version(platform::program_path(), v));
  EXPECT_FALSE(platform::file_version("/bin/sh", v));
  EXPECT_EQ(v.major, 9);  // untouched
  EXPECT_NE(platform::program_path().find("platform_tests"), std::string::npos);
  auto reported = platform::program_product_version();
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->major, 0);
}

TEST(ProgramInfo, RunTimeVersionOverridesAndResets) {
  platform::set_program_product_version(platform::product_version{1, 2, 3, 4});
  EXPECT_EQ(platform::program_product_version()->revision, 4);
  // Setting nullopt is an override too: the program then reports no version at all, unlike after
  // the reset below, which brings back a version with major 0.
  platform::set_program_product_version(std::nullopt);
  EXPECT_FALSE(platform::program_product_version());
  platform::reset_program_product_version();
  EXPECT_EQ(platform::program_product_version()->major, 0);
}

}  // namespace
