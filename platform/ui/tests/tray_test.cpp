// Tray icons on the headless back end: the recorded icons after adds,
// changes and removals, and injected clicks reaching the window as its
// callback message.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"

namespace {

using namespace ui;

constexpr UINT kNotify = 11042;

image_ptr solid(double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  return image::from_surface(s);
}

struct notified_window : window_base {
  std::vector<std::string> got;
  notified_window() {
    register_class(window_class{u"ui_tray_test", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"ui_tray_test", 0, WS_POPUP, make_rect(0, 0, 50, 50), nullptr);
  }
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == kNotify) {
      POINT at;
      get_cursor_pos(&at);
      got.push_back(std::to_string(wp) + " " + std::to_string(lp) + " at " + std::to_string(at.x) + "," +
                    std::to_string(at.y));
      return 1;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

std::string describe_icons() {
  std::string out;
  for (const auto& s : headless::tray_icons()) {
    out += std::to_string(s.id) + " msg " + std::to_string(s.callback_message) + " tip " +
           std::to_string(s.tip.size()) + (s.icon ? " icon" : " no icon") + "; ";
  }
  return out;
}

TEST(HeadlessTray, IconsAreRecordedAndClicksPostTheCallbackMessage) {
  init_headless();
  notified_window w;
  const image_ptr normal = solid(1, 0, 0), offline = solid(0, 0, 1);
  const UINT all = NIF_MESSAGE | NIF_ICON | NIF_TIP;

  ASSERT_TRUE(add_tray_icon({w.hwnd(), 128, all, kNotify, normal, u"云帆Oru"}));
  EXPECT_FALSE(add_tray_icon({w.hwnd(), 128, all, kNotify, normal, u"again"}));
  EXPECT_FALSE(add_tray_icon({nullptr, 7, all, kNotify, normal, u"no window"}));
  // Without NIF_MESSAGE the window hears nothing of it.
  ASSERT_TRUE(add_tray_icon({w.hwnd(), 129, NIF_ICON, kNotify, normal, u"ignored"}));
  EXPECT_EQ(describe_icons(), "128 msg 11042 tip 5 icon; 129 msg 0 tip 0 icon; ");

  // The offline face, then a tip alone (the picture stays), then one cut to fit.
  ASSERT_TRUE(modify_tray_icon({w.hwnd(), 128, NIF_ICON | NIF_TIP, 0, offline, u"网络连接失败"}));
  auto icons = headless::tray_icons();
  EXPECT_EQ(icons[0].icon, offline);
  EXPECT_EQ(icons[0].tip, u"网络连接失败");
  EXPECT_EQ(icons[0].callback_message, kNotify);
  ASSERT_TRUE(modify_tray_icon({w.hwnd(), 128, NIF_TIP, 0, nullptr, std::u16string(300, u'x')}));
  icons = headless::tray_icons();
  EXPECT_EQ(icons[0].icon, offline);
  EXPECT_EQ(icons[0].tip, std::u16string(kTrayTipMax, u'x'));
  EXPECT_FALSE(modify_tray_icon({w.hwnd(), 5, NIF_TIP, 0, nullptr, u"unknown"}));

  // Each click is a down and an up, with the pointer where it happened.
  struct click {
    UINT id;
    int button;
    POINT at;
    bool known;
  };
  for (const click& c : {click{128, 0, {10, 20}, true}, click{128, 1, {30, 40}, true}, click{128, 2, {1, 2}, true},
                         click{129, 0, {5, 5}, true}, click{130, 0, {5, 5}, false}}) {
    EXPECT_EQ(headless::tray_click(w.hwnd(), c.id, c.button, c.at), c.known);
    ui_test::pump_pending();
  }
  EXPECT_EQ(w.got, (std::vector<std::string>{"128 513 at 10,20", "128 514 at 10,20", "128 516 at 30,40",
                                             "128 517 at 30,40", "128 519 at 1,2", "128 520 at 1,2"}));

  EXPECT_TRUE(delete_tray_icon(w.hwnd(), 128));
  EXPECT_FALSE(delete_tray_icon(w.hwnd(), 128));
  EXPECT_FALSE(headless::tray_click(w.hwnd(), 128, 0, POINT{1, 1}));
  EXPECT_EQ(describe_icons(), "129 msg 0 tip 0 icon; ");
  EXPECT_TRUE(delete_tray_icon(w.hwnd(), 129));
  EXPECT_TRUE(headless::tray_icons().empty());
}

}  // namespace
