/*
 * Gives windows one class registration with a fixed style, a folder chooser that reopens where it
 * was last used, a bevelled border, a Ctrl test and flicker-free painting. The functions stand
 * alone; the chooser's remembered folder is the one piece of state kept between calls, shared by
 * its callers.
 */
#include "client/kit/window_support.h"

#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace client {

void register_window_class(const std::u16string& name) {
  ui::window_class cls;
  cls.name = name;
  cls.style = ui::CS_VREDRAW | ui::CS_HREDRAW | ui::CS_DBLCLKS;
  cls.background = ui::RGB(255, 255, 255);
  if (!ui::register_class(cls)) throw resource_exception();
}

std::u16string browse_for_folder(const std::u16string&, const std::u16string& initial, ui::HWND owner,
                                 const std::u16string& title) {
  static std::u16string remembered;
  if (!initial.empty()) remembered = initial;
  ui::chooser_options options;
  options.title = title;
  options.mode = ui::chooser_mode::select_folder;
  options.initial_folder = remembered;
  std::vector<std::u16string> chosen = ui::choose_paths(owner, options);
  if (chosen.empty()) return {};
  // A cancelled chooser returns above this line, so it leaves the remembered folder as it was.
  remembered = chosen.front();
  return chosen.front();
}

void draw_rounded_border(ui::dc* dc, ui::COLORREF c, const ui::RECT& r, ui::COLORREF fill, bool fill_inside) {
  if (fill_inside) dc->fill_rect(ui::inflate_rect(r, -1, -1), fill);
  // For a rectangle from 0,0 to 10,10 the last pixels are at 9, the top edge covers x 2 to 7, and
  // the top left corner gets (1,1), (2,1) and (1,2).
  int l = r.left, t = r.top, rr = r.right - 1, b = r.bottom - 1;  // the outline's pixels
  dc->fill_rect(ui::RECT{l + 2, t, rr - 1, t + 1}, c);
  dc->fill_rect(ui::RECT{l + 2, b, rr - 1, b + 1}, c);
  dc->fill_rect(ui::RECT{l, t + 2, l + 1, b - 1}, c);
  dc->fill_rect(ui::RECT{rr, t + 2, rr + 1, b - 1}, c);
  // Each corner: two pixels on the second row in, one on the third.
  for (int x : {l + 1, l + 2, rr - 1, rr - 2}) {
    dc->set_pixel(x, t + 1, c);
    dc->set_pixel(x, b - 1, c);
  }
  for (int x : {l + 1, rr - 1}) {
    dc->set_pixel(x, t + 2, c);
    dc->set_pixel(x, b - 2, c);
  }
}

// The held state is the sign bit, hence the test for a negative value.
bool is_ctrl_down() { return ui::get_key_state(ui::VK_CONTROL) < 0; }

void paint_buffered(ui::HWND hwnd, const std::function<void(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip)>& paint) {
  ui::paint_dc target(hwnd);
  ui::RECT client;
  ui::get_client_rect(hwnd, &client);
  if (client.empty()) return;
  const ui::RECT clip = target.clip_box();
  ui::memory_dc mem(client.width(), client.height());
  paint(&mem, client, clip);
  // Both bitmaps use client coordinates, so source and target offsets are equal. Whatever paint
  // leaves undrawn inside the clip is copied too.
  target.bit_blt(clip.left, clip.top, clip.width(), clip.height(), mem, clip.left, clip.top);
}

}  // namespace client
