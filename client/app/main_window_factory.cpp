/*
 * Supplies the main window from an installed maker or, without one, as a plain white window that
 * frees the payloads posted to it and ends the message loop when destroyed. A maker must be
 * installed before create_main_window runs to have any effect.
 */
#include "client/app/main_window_factory.h"

#include "client/app/logic_events.h"
#include "platform/ui/dc.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {

ui::LRESULT plain_main_proc(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_PAINT: {
      ui::paint_dc dc(hwnd);
      ui::RECT r;
      ui::get_client_rect(hwnd, &r);
      dc.fill_rect(r, ui::RGB(255, 255, 255));
      return 0;
    }
    case ui::WM_DESTROY:
      ui::post_quit_message(0);
      return 0;
    default:
      break;
  }
  // The logic's events reach the main window as payloads it must free;
  // this window has no use for them yet.
  if (msg >= ui::WM_USER && msg != WM_SIGNIN_OK && msg != WM_SIGNIN_FAILED) {
    free_logic_payload(msg, wp, lp);
    return 0;
  }
  return ui::def_window_proc(hwnd, msg, wp, lp);
}

// A static inside the function is built at first use, so a maker can be installed even during
// another file's static initialisation.
main_window_maker& maker() {
  static main_window_maker m;
  return m;
}

}  // namespace

void set_main_window_maker(main_window_maker m) { maker() = std::move(m); }

ui::HWND create_main_window(const ui::RECT& rect) {
  // A null from the maker is returned as it is; the plain window is not tried instead.
  if (maker()) return maker()(rect);
  ui::register_class(ui::window_class{MAIN_WINDOW_CLASS, plain_main_proc, 0, nullptr, ui::RGB(255, 255, 255)});
  return ui::create_window_ex(0, MAIN_WINDOW_CLASS, ui::load_string(IDS_PRODUCT_NAME), ui::WS_OVERLAPPEDWINDOW,
                              rect.left, rect.top, rect.width(), rect.height(), nullptr);
}

}  // namespace client
