// The power-off request under GTK, against a login manager of the test's
// own on a private bus (the system bus GIO finds through
// DBUS_SYSTEM_BUS_ADDRESS): the request is interactive, and the answer is
// the login manager's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/power.h"
#include "platform/ui/tests/support/fake_logind.h"
#include "platform/ui/tests/support/ui_test_support.h"

namespace {

std::unique_ptr<ui_test::xvfb> g_server;

class GtkPower : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = std::make_unique<ui_test::xvfb>(640, 480);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
  }
  void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST_F(GtkPower, AsksTheLoginManagerInteractivelyAndTakesItsAnswer) {
  ui_test::fake_logind logind;
  ASSERT_TRUE(logind.running()) << "dbus-daemon is required (scripts/deps.sh installs it)";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().c_str(), 1);
  // A test handler answers only on the headless back end.
  ui::set_headless_power_off([] { return true; });
  EXPECT_TRUE(ui::shutdown_windows());
  ui::set_headless_power_off({});
  logind.refuse(true);
  EXPECT_FALSE(ui::shutdown_windows()) << "a user who may not";
  EXPECT_EQ(logind.power_offs(), (std::vector<bool>{true, true}));
}

TEST_F(GtkPower, WithoutALoginManagerTheRequestFails) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  EXPECT_FALSE(ui::shutdown_windows());
}

}  // namespace
