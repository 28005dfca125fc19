// The system's message box: a modal GTK message dialog run in a nested loop
// of the layer (the program's windows keep painting). On the headless back
// end a test's handler answers, and without one the text goes to the
// standard error and the box answers IDOK.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/types.h"

namespace ui {

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;

constexpr int IDRETRY = 4;

// IDOK once the box is closed; with MB_RETRYCANCEL IDRETRY or IDCANCEL
// (closing the box is IDCANCEL).
int message_box(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags);

using headless_message_box = std::function<int(const std::u16string& text, const std::u16string& caption, UINT flags)>;
void set_headless_message_box(headless_message_box handler);

}  // namespace ui
