// The power-off request on the headless back end: a test's handler answers,
// and without one the request fails; nothing reaches the system.
#include <gtest/gtest.h>

#include "platform/ui/backend.h"
#include "platform/ui/power.h"

namespace {

TEST(HeadlessPower, OnlyATestHandlerAnswers) {
  ui::init_headless();
  EXPECT_FALSE(ui::shutdown_windows());
  int asked = 0;
  ui::set_headless_power_off([&] {
    ++asked;
    return true;
  });
  EXPECT_TRUE(ui::shutdown_windows());
  ui::set_headless_power_off({});
  EXPECT_EQ(asked, 1);
}

}  // namespace
