// Modal loops of windows: dialogs run with run_dialog/end_dialog, and the
// popup loop of the kit's own modal popups.
#pragma once

#include "platform/ui/window.h"

namespace ui {

// DoModal: disables the owner, shows the dialog, runs a nested loop until
// end_dialog is called for it (or it is destroyed: IDCANCEL), then enables
// and activates the owner and destroys the dialog. Enter posts
// WM_COMMAND IDOK and Esc WM_COMMAND IDCANCEL to the dialog while its
// window or one of its children has the focus; a control that wants Enter
// for itself answers DLGC_WANTALLKEYS to WM_GETDLGCODE.
int run_dialog(HWND dialog, HWND owner);
bool end_dialog(HWND dialog, int result);
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;

// The own loop of a modal popup (run from a message it posts to itself):
// the parent is disabled meanwhile. It ends on WM_CLOSE of the popup, on
// WM_CLOSE of the parent (posted again to the parent after the popup is
// gone) and on WM_QUIT (posted again for the outer loop); a WM_CLOSE of any
// other window is dispatched as usual. Afterwards the popup is hidden, the
// parent enabled and activated, and the popup destroyed.
enum class popup_end { popup_closed, parent_closed, quit, destroyed, hook };
// `pretranslate` (optional) sees every message first; true ends the loop.
popup_end run_popup_loop(HWND popup, HWND parent, const std::function<bool(MSG&)>& pretranslate = nullptr);

}  // namespace ui
