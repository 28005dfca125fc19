// What both tray tests use: a one-colour icon picture and a window that
// writes down the tray's callback messages with the pointer position.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace ui_test {

constexpr UINT kTrayNotify = 11042;

inline ui::image_ptr solid_icon(uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return ui::image::from_surface(s);
}

struct tray_notified_window : ui::window_base {
  std::vector<std::string> got;
  tray_notified_window(const char16_t* class_name, const ui::RECT& rect) {
    ui::register_class(ui::window_class{class_name, nullptr, 0, nullptr, 0xFFFFFFFF});
    create(class_name, 0, ui::WS_POPUP, rect, nullptr);
  }
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == kTrayNotify) {
      ui::POINT at;
      ui::get_cursor_pos(&at);
      got.push_back(std::to_string(wp) + " " + std::to_string(lp) + " at " + std::to_string(at.x) + "," +
                    std::to_string(at.y));
      return 1;
    }
    return ui::window_base::on_message(msg, wp, lp);
  }
};

}  // namespace ui_test
