// What the views' dialogs share: the dialog font their templates convert
// with, and the test of their pretranslate hooks.
#pragma once

#include "platform/ui/types.h"

namespace client {

// Dialog templates convert with the UI font; set once before the first one.
void EnsureDialogFont();
// Whether a message for `target` belongs to `window` (itself or a child).
bool IsInWindow(ui::HWND window, ui::HWND target);

}  // namespace client
