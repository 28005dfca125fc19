// Choosing the back end, and driving the headless one.
//
// The headless back end is the default: windows render into image surfaces
// of their own, the screen is a rectangle of a chosen size, and input is
// injected with the functions below (routed exactly as real input is). The
// GTK back end shows the same surfaces in X11 windows; init_gtk must run on
// the thread that creates and serves the windows, before the first window.
//
// Scaled displays: the GTK back end takes the monitor's integer scale factor
// (GDK's, so GDK_SCALE is honoured) when it starts; the headless one takes
// the scale it is given. Everything a user of the layer sees stays logical:
// window geometry, input, screen metrics, text and picture sizes. Only the
// surfaces are device pixels: scale x scale of them for each logical pixel
// (see ui_scale in window.h and the notes of dc.h and image.h).
#pragma once

#include <string>

#include "platform/ui/types.h"

namespace ui {

void init_headless(SIZE screen = SIZE{1920, 1080}, int scale = 1);
// Forces GTK's X11 back end; false when no X display can be opened.
bool init_gtk();
const char* backend_name();
// Whether per-pixel alpha reaches the screen; without it layered windows are
// shown opaque (their premultiplied colours over black).
bool composited();

namespace headless {
void mouse_move(POINT screen);
void mouse_button(POINT screen, int button, bool down);  // 0 left, 1 right, 2 middle
void click(POINT screen, int button = 0);
void wheel(POINT screen, int delta);
void key(int vk, bool down);
void press_key(int vk);  // down and up
void type(const std::u16string& text);
void composition(bool started);
// The caret the input method was last told of, in screen coordinates.
RECT ime_caret();
}  // namespace headless

}  // namespace ui
