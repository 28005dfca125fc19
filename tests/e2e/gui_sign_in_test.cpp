// The first start of a new user on Xvfb: the sign-in dialog shows the
// service's page, the account and password typed into it sign in, the main
// window follows; the next start signs in by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/gui_harness.h"
#include "tests/support/wait.h"

namespace {

constexpr char TITLE[] = "云帆Oru";
constexpr int DIALOG_WIDTH = 788;
constexpr int MAIN_WIDTH = 870;

using gui_e2e::wait_for;

// The window of that title and width: the dialog and the main window share
// their title.
std::optional<ui_test::x_window> wait_for_sized(int width, uint32_t timeout_ms = 60000) {
  return gui_e2e::wait_for_window_sized(TITLE, width, timeout_ms);
}

// What the service was asked, for a failure's message.
std::string requests_seen(gui_e2e::harness& h) {
  std::string out;
  for (const auto& r : h.cloud().requests())
    out += r.method + " " + r.path + (r.has_param("password") ? " password=" + r.param("password") : "") + "\n";
  return out;
}

int authorize_requests(gui_e2e::harness& h) {
  int n = 0;
  for (const auto& r : h.cloud().requests()) n += r.path == "/oauth2/authorize";
  return n;
}

TEST(GuiSignIn, TypedIntoThePageThenByItself) {
  gui_e2e::harness h;
  ASSERT_TRUE(h.ready());
  // Letters only: the typing helper sends key names.
  h.cloud().set_sign_in_account("someone", "secretwords");
  {
    auto client = h.start_client();
    const auto dialog = wait_for_sized(DIALOG_WIDTH);
    ASSERT_TRUE(dialog) << client->stderr_text();
    ASSERT_TRUE(wait_for([&] { return authorize_requests(h) > 0; }, 60000)) << client->stderr_text();
    // The page's first field has the keyboard once the page is shown.
    ASSERT_TRUE(wait_for([] { return ui_test::x_focus_window() != 0; }, 30000));
    h.screenshot(*dialog, "sign_in_page");
    h.screenshot(ui_test::x_window{0, "screen", ui::make_rect(0, 0, 1280, 1024), true}, "sign_in_screen");
    ui_test::x_type("someone");
    ui_test::x_key("Tab", true);
    ui_test::x_key("Tab", false);
    ui_test::x_type("secretwords");
    ui_test::x_key("Return", true);
    ui_test::x_key("Return", false);

    const auto main = wait_for_sized(MAIN_WIDTH);
    ASSERT_TRUE(main) << client->stderr_text() << requests_seen(h);
    EXPECT_GE(h.cloud().token_requests(), 1);
    EXPECT_FALSE(wait_for_sized(DIALOG_WIDTH, 0));
    ui_test::x_close_window(main->id);
    ASSERT_TRUE(client->wait(10000));
    EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
    EXPECT_FALSE(client->sanitizer_report()) << client->stderr_text();
  }
  // The next start signs in without the page.
  const int pages = authorize_requests(h);
  auto client = h.start_client();
  const auto main = wait_for_sized(MAIN_WIDTH);
  ASSERT_TRUE(main) << client->stderr_text();
  EXPECT_EQ(authorize_requests(h), pages);
  ui_test::x_close_window(main->id);
  ASSERT_TRUE(client->wait(10000));
  EXPECT_EQ(client->exit_code(), 0) << client->stderr_text();
}

}  // namespace
