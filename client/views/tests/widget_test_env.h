// What the small-widget tests share: the headless screen, the staged skin
// beside the test programs, the fixed test face as the UI face, and a
// top-level window that logs what reaches it.
#pragma once

#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

namespace widget_test {

inline void set_up_ui() {
  ui::init_headless(ui::SIZE{1024, 768});
  client::InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  client::g_uiFaceName = ui_test::fixed_face();
  client::g_preferredFaceInUse = false;
  client::g_uiFont = nullptr;
}

inline void tear_down_ui() {
  client::g_uiFaceName.clear();
  client::g_uiFont = nullptr;
  client::InitExeDir(u"");
}

// 0xRRGGBB of a pixel, its alpha dropped.
inline uint32_t pixel_rgb(uint32_t argb) { return argb & 0xFFFFFF; }
inline uint32_t rgb_of(ui::COLORREF c) {
  return (static_cast<uint32_t>(ui::GetRValue(c)) << 16) | (static_cast<uint32_t>(ui::GetGValue(c)) << 8) |
         static_cast<uint32_t>(ui::GetBValue(c));
}

struct logging_window : ui::window_base {
  std::vector<std::string> log;
  explicit logging_window(const ui::RECT& r) {
    ui::register_class(ui::window_class{u"views_test_plain", nullptr, 0, nullptr, ui::RGB(255, 255, 255)});
    create(u"views_test_plain", 0, ui::WS_POPUP | ui::WS_VISIBLE, r, nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_LBUTTONDOWN) log.push_back("left down");
    if (msg == ui::WM_RBUTTONDOWN) log.push_back("right down");
    return window_base::on_message(msg, wp, lp);
  }
};

}  // namespace widget_test
