// The one place the start-up gets its main window from. Until the main
// window proper exists this is a plain top-level window of the main window's
// class, titled with the product name, whose closing ends the program.
#pragma once

#include "platform/ui/types.h"

namespace client {

inline constexpr char16_t MAIN_WINDOW_CLASS[] = u"kova_nimboflax_mainwnd";
// The product name, the main window's title.
inline constexpr uint32_t IDS_PRODUCT_NAME = 1100;

// Creates the main window (not shown) with that rectangle; null on failure.
// Destroying it ends the message loop.
ui::HWND create_main_window(const ui::RECT& rect);

}  // namespace client
