// The one place the start-up gets its main window from: the maker the
// program installs (the client's main window), else a plain top-level window
// of the main window's class, titled with the product name. Closing either
// ends the program.
#pragma once

#include <functional>

#include "platform/ui/types.h"

namespace client {

inline constexpr char16_t MAIN_WINDOW_CLASS[] = u"kova_nimboflax_mainwnd";
// The product name, the main window's title.
inline constexpr uint32_t IDS_PRODUCT_NAME = 1100;

// Creates the main window (not shown) with that rectangle; null on failure.
// Destroying it ends the message loop.
ui::HWND create_main_window(const ui::RECT& rect);

// The program's main window maker (empty: the plain window).
using main_window_maker = std::function<ui::HWND(const ui::RECT& rect)>;
void set_main_window_maker(main_window_maker maker);

}  // namespace client
