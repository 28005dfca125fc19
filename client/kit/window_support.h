// Window routines the client's windows share: their window class, the
// folder chooser, the rounded border of popups and the Ctrl test. They need
// the window layer, so they live in the kit rather than in client/base.
//
// UI thread only.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

// Raised when a window class cannot be registered.
class resource_exception : public std::runtime_error {
 public:
  resource_exception() : std::runtime_error("window class registration failed") {}
};

// Registers the class once (redraw on resize, double clicks, arrow cursor,
// white background); an existing class is accepted.
void register_window_class(const std::u16string& name);

// The folder the user chose, or empty. A non-empty `initial` replaces the
// folder remembered between calls, which the chooser opens in; a choice
// becomes the remembered folder. The chooser has no root: `root` is unused.
std::u16string browse_for_folder(const std::u16string& root, const std::u16string& initial, ui::HWND owner,
                                 const std::u16string& title);

// With `fill_inside`, fills the rectangle shrunk by 1 px; then a 1-px outline
// whose sides stop 2 px short of the corners, each corner bevelled by three
// pixels.
void draw_rounded_border(ui::dc* dc, ui::COLORREF outline, const ui::RECT& r, ui::COLORREF fill, bool fill_inside);

// Ctrl is held at the time of the current message.
bool is_ctrl_down();

// Answers WM_PAINT through a memory dc of the client's size: `paint` draws
// the whole client area, the damaged part goes to the window at once.
void paint_buffered(ui::HWND hwnd, const std::function<void(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip)>& paint);

}  // namespace client
