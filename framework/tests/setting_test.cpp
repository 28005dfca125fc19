// The settings client over a small in-memory settings object.
#include <gtest/gtest.h>

#include "framework/setting.h"
#include "tests/support/memory_setting.h"

namespace {

using framework::setting;

class SettingClient : public ::testing::Test {
 protected:
  SettingClient() { setting::create(&store); }
  ~SettingClient() override { setting::destroy(); }
  nimbo_test::memory_setting store;
};

TEST_F(SettingClient, IntegersKeepTheLow32Bits) {
  struct {
    int64_t stored;
    int32_t read;
  } cases[] = {{4294967296LL, 0}, {4294967295LL, -1}, {-5, -5}, {0x100000007LL, 7}};
  for (const auto& c : cases) {
    store.set_int("s", "k", c.stored);
    EXPECT_EQ(setting::instance()->get_int("k", "s", 42), c.read) << c.stored;
  }
  EXPECT_EQ(setting::instance()->get_int("absent", "s", 42), 42);
}

TEST_F(SettingClient, BooleansAreTrueOnlyForOne) {
  store.set_bool("s", "b", 2);
  EXPECT_FALSE(setting::instance()->get_bool("b", "s", true));
  store.set_bool("s", "b", 1);
  EXPECT_TRUE(setting::instance()->get_bool("b", "s", false));
  store.set_bool("s", "b", 0);
  EXPECT_FALSE(setting::instance()->get_bool("b", "s", true));
  EXPECT_TRUE(setting::instance()->get_bool("absent", "s", true));
}

TEST_F(SettingClient, StringsAndDefaults) {
  EXPECT_EQ(setting::instance()->get_string("k", "s", "x"), "x");
  store.set_string("s", "k", "");
  EXPECT_EQ(setting::instance()->get_string("k", "s", "x"), "");
  store.set_string("s", "k", "value");
  EXPECT_EQ(setting::instance()->get_string("k", "s", "x"), "value");
  // Section and key are not interchangeable; nothing is cached.
  EXPECT_EQ(setting::instance()->get_string("s", "k", "x"), "x");
  store.erase("s", "k");
  EXPECT_EQ(setting::instance()->get_string("k", "s", "x"), "x");
  // A value of another type is not read.
  store.set_int("s", "n", 3);
  EXPECT_EQ(setting::instance()->get_string("n", "s", "x"), "x");
}

TEST(SettingClientLife, OneInstanceHoldingOneReference) {
  nimbo_test::memory_setting first, second;
  EXPECT_EQ(setting::instance(), nullptr);
  EXPECT_EQ(framework::setting_int("k", "s", 9), 9);  // no instance: the default
  setting::create(&first);
  setting* made = setting::instance();
  setting::create(&second);
  EXPECT_EQ(setting::instance(), made);
  EXPECT_EQ(first.refs, 2u);
  EXPECT_EQ(second.refs, 1u);
  first.set_int("s", "k", 4);
  EXPECT_EQ(framework::setting_int("k", "s", 9), 4);
  setting::destroy();
  EXPECT_EQ(setting::instance(), nullptr);
  EXPECT_EQ(first.refs, 1u);
}

}  // namespace
