/*
 * Sets the shared dialog font on the first call only, and matches a window or its children, with
 * null handles matching nothing.
 */
#include "client/views/dialog_support.h"

#include "client/kit/fonts.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/window.h"

namespace client {

void EnsureDialogFont() {
  static bool set = false;
  if (set) return;
  ui::set_dialog_font(EnsureUiFont());
  set = true;
}

bool IsInWindow(ui::HWND window, ui::HWND target) {
  return window && target && (target == window || ui::is_child(window, target));
}

}  // namespace client
