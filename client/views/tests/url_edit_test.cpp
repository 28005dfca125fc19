// The URL edit in both looks, driven by injected input: nothing can be typed
// into it, a double click selects everything, and Ctrl+C and the context
// menu's one item copy the selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/views/tests/widget_test_env.h"
#include "client/views/url_edit.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_queue.h"

using namespace client;

namespace {

std::u16string selection(ui::HWND edit) {
  DWORD a = 0, b = 0;
  ui::send_message(edit, ui::EM_GETSEL, reinterpret_cast<ui::WPARAM>(&a), reinterpret_cast<ui::LPARAM>(&b));
  return ui::get_window_text(edit).substr(a, b - a);
}

TEST(url_edit, ShowsTextThatCanBeCopiedButNotChanged) {
  widget_test::set_up_ui();
  std::u16string copied;
  ui::set_clipboard_handler(ui::clipboard_handler{[&](const std::u16string& t) { copied = t; },
                                                  [] { return std::u16string(u"pasted"); }});
  const std::u16string link = u"https://share.example/s/abc123";
  for (DWORD look : {CUrlEdit::kSingleLine, CUrlEdit::kMultiLine}) {
    SCOPED_TRACE(look == CUrlEdit::kSingleLine ? "single line" : "multi-line");
    widget_test::logging_window host(ui::make_rect(100, 100, 400, 200));
    CUrlEdit edit;
    ASSERT_NE(edit.Create(look, ui::RECT{10, 10, 390, look == CUrlEdit::kSingleLine ? 36 : 120}, host.hwnd(), 1017),
              nullptr);
    EXPECT_EQ(ui::get_window_style(edit.hwnd()) & look, look);
    ui::set_window_text(edit.hwnd(), link);
    const ui::POINT inside{200, 120};

    // Typing, deleting and pasting change nothing.
    ui::headless::click(inside);
    ui::headless::type(u"xyz\b");
    ui::headless::press_key(ui::VK_DELETE);
    ui::headless::key(ui::VK_CONTROL, true);
    ui::headless::press_key('V');
    ui::headless::key(ui::VK_CONTROL, false);
    ui_test::pump_pending();
    EXPECT_EQ(ui::get_focus(), edit.hwnd());
    EXPECT_EQ(ui::get_window_text(edit.hwnd()), link);

    // A double click (away from the first click) takes everything; Ctrl+C copies it.
    const ui::POINT elsewhere{150, 116};
    ui::headless::click(elsewhere);
    ui::headless::click(elsewhere);
    ui_test::pump_pending();
    EXPECT_EQ(selection(edit.hwnd()), link);
    copied.clear();
    ui::headless::key(ui::VK_CONTROL, true);
    ui::headless::press_key('C');
    ui::headless::key(ui::VK_CONTROL, false);
    ui_test::pump_pending();
    EXPECT_EQ(copied, link);

    // The context menu's one item copies the selection.
    ui::send_message(edit.hwnd(), ui::EM_SETSEL, 8, 13);
    copied.clear();
    int menus = 0;
    ui_test::run_steps_from_timer({
        [&] {
          ui::HWND menu = ui::tracked_menu_window();
          if (!menu) return;
          ++menus;
          ui::RECT r;
          ui::get_window_rect(menu, &r);
          ui::headless::click(ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        },
    });
    ui::headless::mouse_button(inside, 1, true);
    ui::headless::mouse_button(inside, 1, false);
    ui_test::pump_until([&] { return !copied.empty(); }, 3000);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(copied, u"share");
    EXPECT_EQ(ui::get_window_text(edit.hwnd()), link);
  }
  ui::set_clipboard_handler({});
  widget_test::tear_down_ui();
}

}  // namespace
