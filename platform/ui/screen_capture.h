// A copy of what the screen shows, for windows that dim the desktop behind
// them. The GTK back end reads the X root window's pixels; the headless one
// composes its visible top-level windows over black. Where nothing can be
// read (no display, a failed read) the copy is black.
#pragma once

#include <memory>

#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace ui {

// `screen_rect` in logical screen pixels; the bitmap is at the screen's
// scale (ui_scale()). nullptr only for an empty rectangle.
std::unique_ptr<bitmap> capture_screen(const RECT& screen_rect);

}  // namespace ui
