// The shell hand-over on the headless back end: a test's handler answers,
// and without one nothing is opened.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/shell.h"

namespace {

TEST(HeadlessShell, ATestHandlerAnswersAndNothingStarts) {
  ui::init_headless();
  std::vector<std::pair<ui::shell_action, std::u16string>> asked;
  ui::set_headless_shell([&](ui::shell_action a, const std::u16string& t) {
    asked.emplace_back(a, t);
    return true;
  });
  EXPECT_TRUE(ui::shell_open(u"https://example.test"));
  EXPECT_TRUE(ui::shell_show_in_folder(u"/tmp/x"));
  EXPECT_TRUE(ui::shell_open_with(nullptr, u"/tmp/y", u"t"));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].first, ui::shell_action::show_in_folder);
  ui::set_headless_shell({});
  EXPECT_FALSE(ui::shell_open(u"https://example.test"));
}

}  // namespace
