// The demo service of scripts/run.sh: its content is made once per folder
// and its tokens are known again when it runs again in the same folder.
#include <gtest/gtest.h>

#include "tests/support/fake_cloud/demo_data.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

namespace {

using nimbo_test::fake_cloud;

TEST(DemoService, ContentIsMadeOnceAndTokensOutliveARun) {
  nimbo_test::temp_dir root;
  std::string token;
  {
    fake_cloud cloud({root.path(), {"localhost", "127.0.0.1"}, true});
    EXPECT_TRUE(nimbo_test::make_demo_data(cloud, root.path()));
    token = cloud.issue_token();
    const Json::Value big = cloud.entry("/Videos/holiday_clip.bin");
    EXPECT_GE(big["bytes"].asInt64(), 4 << 20);
    EXPECT_TRUE(cloud.entry("/Music")["is_dir"].asBool());
    const auto png = cloud.read_file("/Pictures/ocean.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    cloud.put_file("/Documents/readme.txt", "changed by the user");
  }
  fake_cloud again({root.path(), {"localhost", "127.0.0.1"}, true});
  EXPECT_TRUE(again.token_accepted(token));
  // The user's changes stay: nothing is made twice.
  EXPECT_FALSE(nimbo_test::make_demo_data(again, root.path()));
  EXPECT_EQ(again.read_file("/Documents/readme.txt"), "changed by the user");

  // Without keeping, a new run knows no earlier token.
  nimbo_test::temp_dir other;
  std::string forgotten;
  {
    fake_cloud cloud({other.path()});
    forgotten = cloud.issue_token();
  }
  fake_cloud fresh({other.path()});
  EXPECT_FALSE(fresh.token_known(forgotten));
}

}  // namespace
