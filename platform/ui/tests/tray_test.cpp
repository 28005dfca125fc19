// Tray icons on the headless back end: the recorded icons after adds,
// changes and removals, and injected clicks reaching the window as its
// callback message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/tray_test_window.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"

namespace {

using namespace ui;

constexpr UINT kNotify = ui_test::kTrayNotify;
using notified = ui_test::tray_notified_window;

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
  notified w(u"ui_tray_test", make_rect(0, 0, 50, 50));
  const image_ptr normal = ui_test::solid_icon(0xFF0000), offline = ui_test::solid_icon(0x0000FF);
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
