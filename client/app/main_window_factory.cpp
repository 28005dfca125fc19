#include "client/app/main_window_factory.h"

#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {

ui::LRESULT plain_main_proc(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == ui::WM_DESTROY) {
    ui::post_quit_message(0);
    return 0;
  }
  return ui::def_window_proc(hwnd, msg, wp, lp);
}

}  // namespace

ui::HWND create_main_window(const ui::RECT& rect) {
  ui::register_class(ui::window_class{MAIN_WINDOW_CLASS, plain_main_proc, 0, nullptr, ui::RGB(255, 255, 255)});
  return ui::create_window_ex(0, MAIN_WINDOW_CLASS, ui::load_string(IDS_PRODUCT_NAME),
                              ui::WS_OVERLAPPEDWINDOW, rect.left, rect.top, rect.width(), rect.height(), nullptr);
}

}  // namespace client
